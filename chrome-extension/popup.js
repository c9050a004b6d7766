"use strict";

const connection = document.getElementById("connection");
const result = document.getElementById("result");
const captureButton = document.getElementById("capture");
const openApp = document.getElementById("open-app");
const shortcut = document.getElementById("shortcut");
let offerHandle = null;

function render(state) {
  connection.textContent = QuillmoteUI.connectionText(state);
  connection.classList.toggle("problem", QuillmoteUI.problem(state));
  const ready = !!state && state.connection === "ready";
  captureButton.disabled = !ready || state.capturing;
  captureButton.textContent = state && state.capturing ? "Capturing…" : "Capture Frame";
  openApp.hidden = !state || state.connection !== "disconnected";
  const recent = state && state.result && Date.now() - state.result.at < 60000 ? state.result : null;
  result.hidden = !recent;
  result.textContent = recent ? recent.detail : "";
  result.classList.toggle("problem", !!recent && recent.kind === "failure");
  offerHandle = recent && recent.kind === "failure" && recent.fallbackHandle ? recent.fallbackHandle : null;
  document.getElementById("offer").hidden = !offerHandle || !ready;
  shortcut.textContent = state && state.captureShortcut
    ? "Quillmote’s shortcut: " + state.captureShortcut : "";
}

captureButton.addEventListener("click", () => QuillmoteUI.command("capture"));
openApp.addEventListener("click", () => QuillmoteUI.command("openApp"));
document.getElementById("offer").addEventListener("click", () => {
  if (offerHandle) QuillmoteUI.command("capture", { fallbackHandle: offerHandle });
});
document.getElementById("settings").addEventListener("click", (event) => {
  event.preventDefault();
  chrome.runtime.openOptionsPage();
});
QuillmoteUI.follow(render);
