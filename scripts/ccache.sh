# Sourced by the build scripts: the compiler goes through ccache where it is installed, with the
# checkout as its base folder, so that what one checkout compiled is found again from another path
# (a CI run's fresh checkout). Sets the array `launcher` of cmake arguments (empty without ccache).
# shellcheck shell=bash
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
  # The cache folder by name: debhelper builds the packages with a HOME of its own, below which
  # ccache would start an empty cache that the package's clean then removes.
  CCACHE_DIR=${CCACHE_DIR:-$(ccache --get-config cache_dir)}
  export CCACHE_DIR
fi
