// Appended to the module's loader: attach(panelId, props) makes the control of a page and gives
// the panel element its methods, so that the page's scripts call Panel.onload() and the rest as
// before; the panel's own clicks and keys (buttons, menu, attachments) go to the control. While
// the control waits (a dialog, a reply) a call does nothing and never enters the module; the
// module's own guard also stops keys and clicks meanwhile.
// The panel's look, and the dialogs', come from the page's stylesheet (the web tier's form.css):
// the page's policy lets it run no style it did not serve.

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
    // A press anywhere else on the page closes the task menu, as a menu does.
    document.addEventListener("mousedown", function (e) {
      if (!Module["tessaronBusy"] && !panel.contains(e.target)) control.closeMenu();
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
