// The nginx site in front of the web tier (--proxy nginx): HTTPS at /Kalumbra with the WebSocket
// upgrade of the form pages' bridge, the web tier behind it on loopback. The site and its link in
// sites-enabled go through the file step; nginx must accept the configuration (nginx -t) and
// reload it before the run goes on. The undo puts the files back, then reloads nginx again.
#include <system_error>

#include "platform/system/Process.h"
#include "platform/system/Terminal.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

// A path in an nginx directive, in double quotes (paths with '"', '\\', '$', braces or ';' are
// refused before the run changes anything, so none reaches here).
std::string NginxQuote(const std::string& path) {
    return "\"" + path + "\"";
}

}  // namespace

std::string BuildNginxSite(const std::string& upstream, const std::string& certificate,
                           const std::string& key) {
    return "# Tessaron's web tier behind nginx: HTTPS here, the web tier on loopback.\n"
           "server {\n"
           "    listen 443 ssl;\n"
           "    listen [::]:443 ssl;\n"
           "    server_name _;\n"
           "    ssl_certificate " +
           NginxQuote(certificate) +
           ";\n"
           "    ssl_certificate_key " +
           NginxQuote(key) +
           ";\n"
           "    client_max_body_size 64m;\n"
           "\n"
           "    location = /Kalumbra/bridge {\n"
           "        proxy_pass http://" +
           upstream +
           ";\n"
           "        proxy_http_version 1.1;\n"
           "        proxy_set_header Upgrade $http_upgrade;\n"
           "        proxy_set_header Connection \"upgrade\";\n"
           "        proxy_set_header Host $host;\n"
           "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
           "        proxy_set_header X-Forwarded-Proto https;\n"
           "        proxy_read_timeout 3600s;\n"
           "    }\n"
           "\n"
           "    location /Kalumbra/ {\n"
           "        proxy_pass http://" +
           upstream +
           ";\n"
           "        proxy_http_version 1.1;\n"
           "        proxy_set_header Host $host;\n"
           "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
           "        proxy_set_header X-Forwarded-Proto https;\n"
           "    }\n"
           "\n"
           "    location = / {\n"
           "        return 302 /Kalumbra/;\n"
           "    }\n"
           "}\n"
           "\n"
           "server {\n"
           "    listen 80;\n"
           "    listen [::]:80;\n"
           "    server_name _;\n"
           "    return 301 https://$host$request_uri;\n"
           "}\n";
}

void SetUpNginx(SetupRun& run) {
    const SetupOptions& o = run.o;
    // Written first, so that its undo (a reload) comes after the files are back.
    run.Made(run.Record({.change = Change::kNginxReloaded, .name = ""}));
    const fs::path site = fs::path(o.nginxDir) / "sites-available" / "tessaron";
    const fs::path link = fs::path(o.nginxDir) / "sites-enabled" / "tessaron";
    if (WriteFile(run, site, BuildNginxSite(o.webListen, o.tlsCert, o.tlsKey), {.mode = 0644}))
        run.Say("wrote the nginx site " + site.string());
    int error = 0;
    const auto state = StateOfPath(link, &error);
    if (state && state->kind == PathKind::kMissing) {
        MakeParents(run, link);
        const std::size_t step = run.Record({.change = Change::kFileMade, .name = link.string()});
        std::error_code ec;
        fs::create_symlink(site, link, ec);
        if (ec) {
            run.NotMade(step);
            run.Fail("cannot link the nginx site in " + link.string() + ": " + ec.message());
        }
        run.Made(step);
    }
    const ProcessResult test = RunProcess({o.nginxProgram, "-t"}, {.cancelled = Interrupted},
                                          ProcessDeadlineIn(std::chrono::seconds(60)));
    if (!test.Succeeded())
        run.Fail("nginx -t refused the configuration: " +
                 (test.started ? test.output : test.error));
    if (run.seams.host->Systemctl({"reload", "nginx.service"}) != 0)
        run.Fail(
            "nginx did not reload (systemctl reload nginx.service): is it running? "
            "(systemctl start nginx)");
    run.Say("nginx serves the site " + site.string());
}

bool UndoNginxReload(const JournalEntry&, UndoContext& context) {
    // A stopped nginx stays stopped.
    if (context.host.Systemctl({"try-reload-or-restart", "nginx.service"}) != 0)
        throw std::runtime_error("systemctl try-reload-or-restart nginx.service failed");
    return true;
}

}  // namespace tessaron::setup
