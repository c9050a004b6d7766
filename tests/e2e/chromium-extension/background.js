// Test-only: greets Quillmote through the native host, answers its focus
// probes and capture requests with a frame drawn from the <video> of the test
// page, sends a "trigger" for the page's tab when the test page's server asks
// for one, and reports every message from Quillmote back to that server.
const hostName = "com.quillmote.nativehost.test";
const profileID = crypto.randomUUID().toUpperCase();
const port = chrome.runtime.connectNative(hostName);
let focusRevision = 0;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs in the page: lets the video play on from where it stands, pauses it
// and draws the frame it shows.
async function drawVideo() {
  const deadline = Date.now() + 20000;
  let video = document.querySelector("video");
  while ((!video || video.readyState < 2 || video.currentTime <= 0) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    video = document.querySelector("video");
  }
  if (!video || video.readyState < 2)
    return { error: "noVideo" };
  if (video.paused) {
    // A second capture must show another moment than the first.
    const before = video.currentTime;
    await video.play();
    while (Math.abs(video.currentTime - before) < 0.3 && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 20));
  }
  video.pause();
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext("2d").drawImage(video, 0, 0);
  const data = canvas.toDataURL("image/png");
  return {
    text: data.slice(data.indexOf(",") + 1),
    width: canvas.width,
    height: canvas.height,
    seconds: video.currentTime,
    title: document.title,
    url: location.href,
  };
}

async function pageTab() {
  for (let i = 0; i < 400; i++) {
    const tabs = await chrome.tabs.query({ url: "http://127.0.0.1/*" });
    if (tabs.length > 0 && tabs[0].status === "complete")
      return tabs[0];
    await sleep(50);
  }
  throw new Error("no page");
}

async function serverURL(path) {
  const tab = await pageTab();
  return new URL(path, tab.url).href;
}

async function report(record) {
  try {
    await fetch(await serverURL("/report"), { method: "POST", body: JSON.stringify(record) });
  } catch (error) {
    console.log("report failed", error);
  }
}

async function capture(message) {
  try {
    const tab = message.tabID !== undefined ? await chrome.tabs.get(message.tabID) : await pageTab();
    const [{ result }] = await chrome.scripting.executeScript({ target: { tabId: tab.id }, func: drawVideo });
    if (result.error)
      throw new Error(result.error);
    port.postMessage({
      version: 2, type: "frame", id: message.id, profileID, text: result.text,
      frame: {
        width: result.width, height: result.height, title: result.title, url: result.url,
        seconds: result.seconds, captureMethod: "direct", timestampAccuracy: "frame",
      },
    });
    port.postMessage({ version: 2, type: "end", id: message.id, profileID });
    report({ type: "frameSent", id: message.id, seconds: result.seconds, width: result.width, height: result.height });
  } catch (error) {
    port.postMessage({ version: 2, type: "error", id: message.id, profileID, error: "noVideo", detail: String(error) });
  }
}

async function answerFocus(message) {
  const tab = await pageTab();
  focusRevision += 1;
  port.postMessage({
    version: 2, type: "focus", id: message.id, profileID, focused: true,
    windowID: tab.windowId, tabID: tab.id, focusRevision,
  });
}

async function trigger(id) {
  const tab = await pageTab();
  port.postMessage({ version: 2, type: "trigger", id, profileID, windowID: tab.windowId, tabID: tab.id });
}

// Asks the page's server for the test's next command.
async function pollCommands() {
  for (;;) {
    try {
      const reply = await fetch(await serverURL("/command"));
      const command = await reply.json();
      if (command.trigger)
        await trigger(command.trigger);
    } catch (error) {
      console.log("command poll failed", error);
    }
    await sleep(100);
  }
}

port.onMessage.addListener((message) => {
  if (message.type === "capture" && message.id)
    capture(message);
  else if (message.type === "focusQuery" && message.id)
    answerFocus(message);
  report({ type: "received", message: message });
});
port.onDisconnect.addListener(() => {
  console.log("native host gone", chrome.runtime.lastError);
  report({ type: "disconnected" });
});
port.postMessage({
  version: 2, type: "hello", profileID, profileName: "Quillmote E2E",
  capabilities: ["capture-whole-v1", "focus-v1"],
  extensionVersion: chrome.runtime.getManifest().version,
});
pollCommands();
