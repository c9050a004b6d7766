// Shared by the popup and the settings page: the extension's state as the
// service worker publishes it, read from session storage and followed.
"use strict";

const QuillmoteUI = {
  follow(render) {
    chrome.storage.session.get("ui").then((stored) => render(stored.ui || null));
    chrome.storage.onChanged.addListener((changes, area) => {
      if (area === "session" && changes.ui) render(changes.ui.newValue || null);
    });
  },
  command(command, extra) {
    return chrome.runtime.sendMessage(Object.assign({ command }, extra || {})).catch(() => ({ ok: false }));
  },
  // The connection in words.
  connectionText(state) {
    if (!state) return "Connecting to Quillmote…";
    if (state.connection === "ready") return "Connected to Quillmote";
    if (state.connection === "disconnected" && state.appOpening) return state.appOpening;
    return state.detail;
  },
  problem(state) {
    return !!state && state.connection !== "ready" && state.connection !== "connecting" &&
      !(state.connection === "disconnected" && state.appOpening);
  }
};
