// Test-only: connects to the native host under its public name, as the store
// extension does, and reports every message and the disconnection to the
// server of the test page (POST /report on the page's origin).
const profileID = crypto.randomUUID().toUpperCase();

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function pageOrigin() {
  for (let i = 0; i < 600; i++) {
    const tabs = await chrome.tabs.query({ url: "http://127.0.0.1/*" });
    const url = tabs.length > 0 ? tabs[0].url || tabs[0].pendingUrl : "";
    if (url)
      return new URL(url).origin;
    await sleep(50);
  }
  throw new Error("no page");
}

async function report(record) {
  const origin = await pageOrigin();
  await fetch(origin + "/report", { method: "POST", body: JSON.stringify(record) });
}

const port = chrome.runtime.connectNative("com.quillmote.capture");
port.onMessage.addListener((message) => report({ event: "message", message }));
port.onDisconnect.addListener(() =>
  report({ event: "disconnect", error: chrome.runtime.lastError ? chrome.runtime.lastError.message : null }));
port.postMessage({
  version: 2, type: "hello", profileID, capabilities: ["capture-whole-v1"],
  extensionVersion: chrome.runtime.getManifest().version,
});
