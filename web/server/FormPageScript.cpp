#include "web/server/FormPageScript.h"

namespace tessaron::web {

const std::string& FormPageScript() {
    // The script element names the panel (data-panel); the panel carries the bridge's address
    // with the page's ticket, the session's account and language, and the page's properties.
    static const std::string script = R"js("use strict";
(function () {
  var script = document.currentScript;
  var panel = script && document.getElementById(script.getAttribute("data-panel"));
  if (!panel) return;
  var waiting = false;
  panel.onload = function () { waiting = true; };
  panel.onchange = panel.onbeforechange = panel.onmouseclick = function () {};
  var d = panel.dataset;
  var scheme = location.protocol === "https:" ? "wss://" : "ws://";
  TessaronFormControl().then(function (m) {
    m.attach(panel.id, {
      bridge: scheme + location.host + d.bridge, language: d.language, decimal: d.decimal,
      account: d.account,
      BindTables: d.bindTables, WfCat: d.wfCat, WfName: d.wfName, ProcID: d.procId,
      TaskID: d.taskId
    });
    if (waiting) panel.onload();
  });
})();
)js";
    return script;
}

}  // namespace tessaron::web
