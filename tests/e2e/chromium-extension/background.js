// Test-only: says hello to the native host and answers each "capture" with
// a frame drawn from the <video> of the test page.
const hostName = "com.quillmote.nativehost.test";
const profileID = crypto.randomUUID().toUpperCase();
const port = chrome.runtime.connectNative(hostName);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs in the page: waits for the video to play, pauses it and draws it.
async function drawVideo() {
  const deadline = Date.now() + 20000;
  let video = document.querySelector("video");
  while ((!video || video.readyState < 2 || video.currentTime <= 0) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    video = document.querySelector("video");
  }
  if (!video || video.readyState < 2)
    return { error: "noVideo" };
  video.pause();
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

async function capture(id) {
  try {
    const tab = await pageTab();
    const [{ result }] = await chrome.scripting.executeScript({ target: { tabId: tab.id }, func: drawVideo });
    if (result.error)
      throw new Error(result.error);
    port.postMessage({
      version: 2, type: "frame", id, profileID, text: result.text,
      frame: {
        width: result.width, height: result.height, title: result.title, url: result.url,
        seconds: result.seconds, captureMethod: "direct", timestampAccuracy: "frame",
      },
    });
  } catch (error) {
    port.postMessage({ version: 2, type: "error", id, profileID, error: "noVideo", detail: String(error) });
  }
}

port.onMessage.addListener((message) => {
  if (message.type === "capture" && message.id)
    capture(message.id);
});
port.onDisconnect.addListener(() => console.log("native host gone", chrome.runtime.lastError));
port.postMessage({
  version: 2, type: "hello", profileID, capabilities: ["capture-whole-v1"],
  extensionVersion: chrome.runtime.getManifest().version,
});
