# What `cmake --install` puts where, in the components the Debian packages are cut from
# (scripts/package, debian/):
#   common    the client library and the message catalogues every program reads
#   server    kaServer, tessaron-createdb, tessaron-setup, tessaron-dbconn and what they read
#   web       tessaron-web and the browser form control it serves
#   designer  tessaron-admin and the design tools' libraries with their catalogues
# Every program and library goes to one private folder, TESSARON_PROGRAM_DIR: the programs find
# each other, their catalogues, the PAM service and the form model beside themselves, so the folder
# is the build tree's layout. The programs an administrator types are linked from bin/ and sbin/.
include(GNUInstallDirs)
set(TESSARON_PROGRAM_DIR lib/tessaron CACHE STRING
  "The folder (below the install prefix) that holds the programs and their files")
set(_dir ${TESSARON_PROGRAM_DIR})
set(_abs ${CMAKE_INSTALL_PREFIX}/${_dir})

# The shared libraries sit beside the programs; the run path names that folder by its full path.
foreach(target corvel zintab zintab_pickers lumira organization daskin kaServer tessaron-createdb
               tessaron-setup tessaron-dbconn tessaron-backup tessaron-restore tessaron-web
               tessaron-admin)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH ${_abs})
  endif()
endforeach()

install(TARGETS corvel LIBRARY DESTINATION ${_dir} COMPONENT common NAMELINK_SKIP)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/messages/ DESTINATION ${_dir}/messages COMPONENT common)

set(_server_programs kaServer tessaron-createdb tessaron-setup tessaron-dbconn tessaron-backup
                     tessaron-restore)
foreach(program IN LISTS _server_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${_dir} COMPONENT server)
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/auth/pam/ DESTINATION ${_dir}/pam
        COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/server/definitions/fmmodel.dat DESTINATION ${_dir}
        COMPONENT server)

if(TARGET tessaron-web)
  install(TARGETS tessaron-web RUNTIME DESTINATION ${_dir} COMPONENT web)
  if(TARGET formcontrol_wasm_files)
    set(_fc ${PROJECT_BINARY_DIR}/web/server/formcontrol)
    install(FILES ${_fc}/tessaron-formcontrol.wasm ${_fc}/tessaron-formcontrol.js
            DESTINATION ${_dir}/formcontrol COMPONENT web)
    install(FILES ${_fc}/tessaron-formcontrol.wasm.gz DESTINATION ${_dir}/formcontrol
            COMPONENT web OPTIONAL)
  endif()
endif()

if(TARGET tessaron-admin)
  install(TARGETS tessaron-admin RUNTIME DESTINATION ${_dir} COMPONENT designer)
  foreach(lib zintab zintab_pickers lumira organization daskin)
    if(TARGET ${lib})
      install(TARGETS ${lib} LIBRARY DESTINATION ${_dir} COMPONENT designer NAMELINK_SKIP)
    endif()
  endforeach()
  install(DIRECTORY ${PROJECT_BINARY_DIR}/ui/messages/ DESTINATION ${_dir}/messages
          COMPONENT designer)
endif()
