// Appended to the module's loader: attach(panelId, props) makes the control of a page and gives
// the panel element its methods, so that the page's scripts call Panel.onload() and the rest as
// before; the panel's own clicks and keys (buttons, menu, attachments) go to the control. While
// the control waits (a dialog, a reply) a call does nothing and never enters the module; the
// module's own guard also stops keys and clicks meanwhile.
// The panel's look: rows of buttons and fields, the menu dropping below its button, the
// attachments line with its stored files marked and its current entry highlighted; the user
// picker's tree (a level shows once its group is opened) beside the users' table.
var tessaronPanelStyle =
  ".tessaron-row{display:flex;align-items:center;gap:2px;margin:2px;font-family:Arial,sans-serif}" +
  ".tessaron-right{margin-left:auto;display:flex;gap:2px;align-items:center;position:relative}" +
  ".tessaron-menu{position:absolute;right:0;top:100%;z-index:10;display:flex;" +
  "flex-direction:column;background:ButtonFace;border:1px solid gray}" +
  ".tessaron-menu:empty{display:none}.tessaron-menu button{text-align:left}" +
  ".tessaron-attachments{flex:1;min-height:1.4em;white-space:nowrap;overflow:hidden;" +
  "background:white;border:1px inset gray;cursor:default}" +
  ".tessaron-attachments span{padding:0 2px}" +
  ".tessaron-attachments .server{background:rgb(255,204,255)}" +
  ".tessaron-attachments.readonly{background:ButtonFace;border:none;color:blue}" +
  ".tessaron-attachments.readonly .server{background:none}" +
  ".tessaron-attachments .current{background:rgb(212,208,200)}" +
  ".tessaron-attachments:focus-within .current{background:rgb(10,36,106);color:white}" +
  ".tessaron-attachments span:focus{outline:none}" +
  ".tessaron-value{margin-right:20px}.tessaron-value.green{color:rgb(0,128,0)}" +
  ".tessaron-value.red{color:red}[data-id='385']{flex:1}" +
  ".tessaron-picker{display:grid;grid-template-columns:200px 1fr;gap:4px;width:34em;height:16em}" +
  ".tessaron-tree,.tessaron-users-pane{overflow:auto;border:1px inset gray;background:white}" +
  ".tessaron-tree{white-space:nowrap;cursor:default}" +
  ".tessaron-tree ul{list-style:none;margin:0;padding-left:1em}" +
  ".tessaron-tree>ul{padding-left:0}.tessaron-tree li:not(.open)>ul{display:none}" +
  ".tessaron-tree .toggle{display:inline-block;width:1em;text-align:center}" +
  ".tessaron-tree li.parent>.toggle::before{content:'+'}" +
  ".tessaron-tree li.parent.open>.toggle::before{content:'-'}" +
  ".tessaron-tree .label.selected,.tessaron-users tr.selected{background:Highlight;color:HighlightText}" +
  ".tessaron-users{border-collapse:collapse;width:100%;cursor:default}" +
  ".tessaron-users th{text-align:left;background:ButtonFace;border:1px outset gray}" +
  ".tessaron-users td{padding:0 4px}" +
  ".tessaron-picker-bar{display:flex;gap:4px;align-items:center;margin-top:4px}" +
  ".tessaron-picker-bar label{flex:1}.tessaron-chosen{display:block;width:34em}" +
  ".tessaron-context{position:fixed;display:flex;background:ButtonFace;border:1px outset gray}" +
  // What prints is the form: the panel and the preview's bar stay on the screen.
  "@media print{.tessaron-panel,.tessaron-preview-bar{display:none!important}}" +
  ".tessaron-previewing .tessaron-panel{display:none}" +
  ".tessaron-preview-bar{position:sticky;top:0;z-index:20;display:flex;gap:4px;padding:4px;" +
  "background:ButtonFace;border-bottom:1px solid gray;font-family:Arial,sans-serif}";

// Print Preview: the page as it prints (the panel hidden), under a bar that prints it or goes
// back to the form.
Module["tessaronPrintPreview"] = function (printText, closeText) {
  if (document.querySelector(".tessaron-preview-bar")) return;
  var bar = document.createElement("div");
  bar.className = "tessaron-preview-bar";
  var close = function () {
    bar.remove();
    document.documentElement.classList.remove("tessaron-previewing");
  };
  [[printText, function () { window.print(); }], [closeText, close]].forEach(function (b) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = b[0];
    button.addEventListener("click", b[1]);
    bar.appendChild(button);
  });
  document.documentElement.classList.add("tessaron-previewing");
  document.body.insertBefore(bar, document.body.firstChild);
};

// The control's beep: a short tone (the page's audio, no sound file); the page hears of it as the
// event "tessaron-beep" on its document.
Module["tessaronBeep"] = function () {
  try {
    var Audio = window.AudioContext || window.webkitAudioContext;
    if (Audio) {
      var context = Module["tessaronAudio"] || (Module["tessaronAudio"] = new Audio());
      var tone = context.createOscillator();
      var gain = context.createGain();
      tone.frequency.value = 880;
      gain.gain.value = 0.1;
      tone.connect(gain);
      gain.connect(context.destination);
      tone.start();
      tone.stop(context.currentTime + 0.12);
    }
  } catch (e) {
    // A page without sound still refuses what it refused.
  }
  document.dispatchEvent(new CustomEvent("tessaron-beep"));
};

Module["attach"] = function (panelId, props) {
  var panel = document.getElementById(panelId);
  if (!document.getElementById("tessaron-panel-style")) {
    var style = document.createElement("style");
    style.id = "tessaron-panel-style";
    style.textContent = tessaronPanelStyle;
    document.head.appendChild(style);
  }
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
    // A full memo refuses what is typed into it with a beep; deleting is never refused.
    panel.addEventListener("beforeinput", function (e) {
      var t = e.target;
      if (!t.matches || !t.matches('[data-id="385"]') || t.maxLength < 0) return;
      if (e.inputType.indexOf("insert") !== 0) return;
      if (t.value.length - (t.selectionEnd - t.selectionStart) < t.maxLength) return;
      e.preventDefault();
      Module["tessaronBeep"]();
    });
    panel.addEventListener("keydown", function (e) {
      if (Module["tessaronBusy"] || !e.target.closest || !e.target.closest('[data-id="387"]')) return;
      if (control.panelKey(e.key)) e.preventDefault();
    });
  }
  return control;
};
