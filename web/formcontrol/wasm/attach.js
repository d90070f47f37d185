// Appended to the module's loader: attach(panelId, props) makes the control of a page and gives
// the panel element its methods, so that the page's scripts call Panel.onload() and the rest as
// before; the panel's own clicks and keys (buttons, menu, attachments) go to the control. While
// the control waits (a dialog, a reply) a call does nothing and never enters the module; the
// module's own guard also stops keys and clicks meanwhile.
Module["attach"] = function (panelId, props) {
  var panel = document.getElementById(panelId);
  var control = new Module["FormControl"](props, panel);
  var call = function (name) {
    return function () {
      if (Module["tessaronBusy"]) return;
      return control[name]();
    };
  };
  ["onload", "onchange", "onbeforechange", "onmouseclick"].forEach(function (name) {
    if (panel) panel[name] = call(name);
  });
  if (panel) {
    panel.addEventListener("click", function (e) {
      if (!Module["tessaronBusy"]) control.panelClick(e.target, false);
    });
    panel.addEventListener("dblclick", function (e) {
      if (!Module["tessaronBusy"]) control.panelClick(e.target, true);
    });
    panel.addEventListener("keydown", function (e) {
      if (Module["tessaronBusy"] || !e.target.closest || !e.target.closest('[data-id="387"]')) return;
      if (control.panelKey(e.key)) e.preventDefault();
    });
  }
  return control;
};
