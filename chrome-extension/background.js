// The extension's service worker: the connection to Quillmote, its state for
// the toolbar button, the popup and the settings page, the captures the
// application asks for and the ones the user starts here (toolbar popup,
// keyboard command), focus reports, and the screenshot offers.

import { Bridge, CAPABILITIES } from "./bridge.js";
import { CaptureFailure, CaptureRunner, CAPTURE_MS, Offers } from "./capture.js";

const EXTENSION_BUILD = "1";
const RESULT_MS = 4000;

const state = {
  connection: "connecting",       // connecting, ready, disconnected, incompatible, notInstalled, notAllowed
  detail: "Connecting to Quillmote…",
  captureShortcut: null,
  fallbackMode: null,
  capturing: false,
  result: null,                   // { kind: "saved" | "failure", detail, fallbackHandle, at }
  lastError: null,                // { detail, at }
  appOpening: null
};

const offers = new Offers();
const runner = new CaptureRunner(chrome, offers);
let activeCapture = null;
let focusRevision = 0;

function browserName() {
  const brands = (navigator.userAgentData && navigator.userAgentData.brands) || [];
  return brands.some((b) => b.brand === "Google Chrome") ? "Chrome" : "Chromium";
}

function browserMajor() {
  const match = /Chrom(?:e|ium)\/(\d+)/.exec(navigator.userAgent);
  const major = match ? Number(match[1]) : 0;
  return major >= 1 && major <= 9999 ? major : undefined;
}

async function profileID() {
  const stored = await chrome.storage.local.get("profileID");
  if (typeof stored.profileID === "string") return stored.profileID;
  const id = crypto.randomUUID();
  await chrome.storage.local.set({ profileID: id });
  return id;
}

async function hello() {
  const message = {
    version: 2, type: "hello", profileID: await profileID(), profileName: browserName(), browser: "chrome",
    capabilities: CAPABILITIES, extensionVersion: chrome.runtime.getManifest().version,
    extensionBuild: EXTENSION_BUILD
  };
  const major = browserMajor();
  if (major) message.browserMajor = major;
  return message;
}

// --- state shown to the user ----------------------------------------------------

function publish() {
  chrome.storage.session.set({ ui: state }).catch(() => {});
  let text = "", colour = "#808080", title = "Quillmote: " + state.detail;
  if (state.capturing) {
    text = "…"; colour = "#2f6fde"; title = "Quillmote: capturing…";
  } else if (state.result && Date.now() - state.result.at < RESULT_MS) {
    text = state.result.kind === "saved" ? "✓" : "!";
    colour = state.result.kind === "saved" ? "#2e7d32" : "#b3261e";
    title = "Quillmote: " + state.result.detail;
  } else if (state.connection !== "ready") {
    text = "!";
    colour = state.connection === "disconnected" || state.connection === "connecting" ? "#808080" : "#b3261e";
  }
  chrome.action.setBadgeText({ text }).catch(() => {});
  chrome.action.setBadgeBackgroundColor({ color: colour }).catch(() => {});
  chrome.action.setTitle({ title }).catch(() => {});
}

function setConnection(connection, detail) {
  state.connection = connection;
  state.detail = detail;
  if (connection !== "ready") state.appOpening = null;
  publish();
}

function showResult(kind, detail, fallbackHandle) {
  state.result = { kind, detail, fallbackHandle: fallbackHandle || null, at: Date.now() };
  if (kind === "failure") state.lastError = { detail, at: Date.now() };
  publish();
  setTimeout(publish, RESULT_MS + 50);
}

// --- the connection ----------------------------------------------------------------

const bridge = new Bridge({
  connectNative: (host) => chrome.runtime.connectNative(host),
  hello,
  onMessage: received,
  onClosed: ({ connection, detail }) => {
    activeCapture = null;
    state.capturing = false;
    setConnection(connection, detail);
  }
});

function send(message) {
  return bridge.send(message);
}

function received(message) {
  if (!message || typeof message !== "object" || typeof message.type !== "string") return;
  if (message.version !== 2) {
    setConnection("incompatible", "Update Quillmote and its Chrome extension together.");
    return;
  }
  switch (message.type) {
  case "status":
    if (message.state === "ready") {
      state.captureShortcut = typeof message.captureShortcut === "string" ? message.captureShortcut : null;
      if (["ask", "automatic", "never"].includes(message.chromeFallbackMode))
        state.fallbackMode = message.chromeFallbackMode;
      setConnection("ready", "Connected to Quillmote");
    } else if (message.state === "incompatible") {
      setConnection("incompatible", message.detail || "Update Quillmote and its Chrome extension together.");
    } else {
      // A capture in flight has no one left to take its frame.
      activeCapture = null;
      state.capturing = false;
      setConnection("disconnected", message.detail || "Open Quillmote to connect.");
    }
    return;
  case "focusQuery":
    reportFocus(typeof message.id === "string" ? message.id : undefined);
    return;
  case "capture":
    if (typeof message.id === "string") capture(message);
    return;
  case "saved":
  case "failure":
    if (typeof message.id !== "string") return;
    if (message.type === "saved")
      showResult("saved", message.detail || "Frame saved");
    else
      showResult("failure", message.detail || "The frame could not be saved.", message.fallbackHandle);
    return;
  case "chromeFallbackUpdated":
    if (["ask", "automatic", "never"].includes(message.chromeFallbackMode)) {
      state.fallbackMode = message.chromeFallbackMode;
      publish();
    }
    return;
  case "openExtensionSettings":
    if (typeof message.id !== "string") return;
    chrome.runtime.openOptionsPage().then(
      () => send({ type: "extensionSettingsOpened", id: message.id }),
      () => send({ type: "extensionSettingsOpened", id: message.id, error: "invalid" }));
    return;
  case "appOpened":
    state.appOpening = message.error ? null : message.detail;
    if (message.error) showResult("failure", message.detail || "Could not open Quillmote.");
    else publish();
    return;
  }
}

// --- captures ------------------------------------------------------------------------

async function capture(request) {
  if (activeCapture) {
    send({ type: "error", id: request.id, error: "busy" });
    return;
  }
  const id = request.id;
  activeCapture = id;
  state.capturing = true;
  publish();
  let stage = "discovery";
  const progress = (next) => {
    stage = next;
    if (activeCapture === id) send({ type: "captureProgress", id, stage: next });
  };
  let timer;
  const deadline = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new CaptureFailure("timedOut", stage)), CAPTURE_MS);
  });
  try {
    const { frame, text } = await Promise.race([runner.run(request, progress), deadline]);
    if (activeCapture !== id) return;
    progress("transfer");
    send({ type: "frame", id, frame, text });
    send({ type: "end", id });
  } catch (error) {
    if (activeCapture !== id) return;
    const failure = error instanceof CaptureFailure ? error : new CaptureFailure("invalid", stage);
    const message = { type: "error", id, error: failure.code, stage: failure.stage || stage };
    if (failure.fallbackHandle) message.fallbackHandle = failure.fallbackHandle;
    send(message);
  } finally {
    clearTimeout(timer);
    if (activeCapture === id) {
      activeCapture = null;
      state.capturing = false;
      publish();
    }
  }
}

// A capture the user asked for here: the application decides, then asks this
// extension for the frame of the tab the request names.
async function trigger(fallbackHandle) {
  if (state.connection !== "ready") {
    showResult("failure", state.detail);
    return { ok: false, detail: state.detail };
  }
  const [tab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
  const id = crypto.randomUUID();
  const message = { type: "trigger", id };
  if (tab) { message.windowID = tab.windowId; message.tabID = tab.id; }
  if (fallbackHandle) message.fallbackHandle = fallbackHandle;
  state.result = null;
  if (!send(message)) {
    showResult("failure", "Open Quillmote to connect.");
    return { ok: false, detail: "Open Quillmote to connect." };
  }
  publish();
  return { ok: true, id };
}

// --- focus -----------------------------------------------------------------------------

async function reportFocus(id) {
  let win = null, tab = null;
  try {
    win = await chrome.windows.getLastFocused({ windowTypes: ["normal"] });
    [tab] = await chrome.tabs.query({ active: true, windowId: win.id });
  } catch (error) {
    win = null;
  }
  focusRevision += 1;
  const message = { type: "focus", focused: !!(win && win.focused), focusRevision };
  if (id) message.id = id;
  if (win && Number.isInteger(win.id) && win.id >= 0) message.windowID = win.id;
  if (tab && Number.isInteger(tab.id) && tab.id >= 0) message.tabID = tab.id;
  send(message);
}

function focusChanged() {
  if (state.connection === "ready") reportFocus();
}

chrome.windows.onFocusChanged.addListener(focusChanged);
chrome.tabs.onActivated.addListener(focusChanged);

// An offer no longer applies once its tab goes elsewhere or closes.
function dropOffers(tabId) {
  for (const handle of offers.dropTab(tabId)) send({ type: "fallbackInvalidated", fallbackHandle: handle });
}
chrome.tabs.onRemoved.addListener((tabId) => dropOffers(tabId));
chrome.tabs.onUpdated.addListener((tabId, change) => { if (change.url) dropOffers(tabId); });

// --- user commands -----------------------------------------------------------------

chrome.commands.onCommand.addListener((command) => {
  if (command === "capture-frame") trigger();
});

chrome.runtime.onMessage.addListener((request, sender, reply) => {
  if (sender.id !== chrome.runtime.id || !request || typeof request.command !== "string") return false;
  switch (request.command) {
  case "capture":
    trigger(typeof request.fallbackHandle === "string" ? request.fallbackHandle : undefined).then(reply);
    return true;
  case "openApp":
    if (!send({ type: "openApp", id: crypto.randomUUID() })) {
      reply({ ok: false });
      return false;
    }
    state.appOpening = "Opening Quillmote…";
    publish();
    reply({ ok: true });
    return false;
  case "setFallbackMode":
    if (!["ask", "automatic", "never"].includes(request.mode) || state.connection !== "ready") {
      reply({ ok: false });
      return false;
    }
    reply({ ok: send({ type: "setChromeFallbackMode", id: crypto.randomUUID(), chromeFallbackMode: request.mode }) });
    return false;
  case "reconnect":
    bridge.open();
    reply({ ok: true });
    return false;
  }
  return false;
});

// The service worker may be stopped while the browser helper is away; the
// alarm wakes it to try again.
chrome.alarms.create("quillmote-reconnect", { periodInMinutes: 1 });
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name !== "quillmote-reconnect") return;
  for (const handle of offers.expired()) send({ type: "fallbackExpired", fallbackHandle: handle });
  if (!bridge.connected) bridge.open();
});
chrome.runtime.onStartup.addListener(() => bridge.open());
chrome.runtime.onInstalled.addListener(() => bridge.open());

// What the toolbar popup, the settings page and tools that drive the browser read.
globalThis.quillmote = {
  state: () => JSON.parse(JSON.stringify(state)),
  capture: (fallbackHandle) => trigger(fallbackHandle),
  connected: () => bridge.connected
};

publish();
bridge.open();
