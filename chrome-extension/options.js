"use strict";

const connection = document.getElementById("connection");
const lastErrorRow = document.getElementById("last-error-row");
const lastError = document.getElementById("last-error");
const openApp = document.getElementById("open-app");
const mode = document.getElementById("fallback-mode");
const modeNote = document.getElementById("fallback-note");
const appShortcut = document.getElementById("app-shortcut");

function render(state) {
  connection.textContent = QuillmoteUI.connectionText(state);
  connection.classList.toggle("problem", QuillmoteUI.problem(state));
  openApp.hidden = !state || state.connection !== "disconnected";
  lastErrorRow.hidden = !(state && state.lastError);
  lastError.textContent = state && state.lastError
    ? state.lastError.detail + " (" + new Date(state.lastError.at).toLocaleTimeString() + ")" : "";
  const ready = !!state && state.connection === "ready";
  if (state && state.fallbackMode) mode.value = state.fallbackMode;
  mode.disabled = !ready || !(state && state.fallbackMode);
  modeNote.textContent = ready ? "" : "Connect to Quillmote to change this setting; Quillmote keeps it.";
  appShortcut.textContent = state && state.captureShortcut
    ? "Quillmote’s own shortcut, which works in any application: " + state.captureShortcut
    : "Quillmote’s own shortcut is set in Quillmote’s Settings → Shortcuts.";
}

async function showCommand() {
  const commands = await chrome.commands.getAll();
  const capture = commands.find((c) => c.name === "capture-frame");
  document.getElementById("extension-shortcut").textContent = capture && capture.shortcut
    ? "In this browser: " + capture.shortcut
    : "In this browser: no shortcut set.";
}

mode.addEventListener("change", async () => {
  const answer = await QuillmoteUI.command("setFallbackMode", { mode: mode.value });
  if (!answer || !answer.ok) modeNote.textContent = "Quillmote could not be told. Check the connection, then try again.";
});
openApp.addEventListener("click", () => QuillmoteUI.command("openApp"));
document.getElementById("edit-shortcuts").addEventListener("click", () => {
  chrome.tabs.create({ url: "chrome://extensions/shortcuts" });
});
showCommand();
QuillmoteUI.follow(render);
