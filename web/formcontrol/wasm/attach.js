// Appended to the module's loader: attach(panelId, props) makes the control of a page and gives
// the panel element its methods, so that the page's scripts call Panel.onload() and the rest as
// before. While the control waits (a dialog, a reply) a call does nothing and never enters the
// module; the module's own guard also stops keys and clicks meanwhile.
Module["attach"] = function (panelId, props) {
  var panel = document.getElementById(panelId);
  var control = new Module["FormControl"](props);
  var call = function (name) {
    return function () {
      if (Module["tessaronBusy"]) return;
      control[name]();
    };
  };
  ["onload", "onchange", "onbeforechange", "onmouseclick"].forEach(function (name) {
    if (panel) panel[name] = call(name);
  });
  return control;
};
