// One capture in a tab: the shared page side injected into every frame, the
// videos of all frames described, the one the user means chosen, its frame
// drawn at its natural size and sent whole; or, for a screenshot offer, the
// visible area cropped to the video (screenshot.js). A frame the browser
// will not let us read leaves an offer the application may take up.

import "./quillmote-video.js";
import { screenshotFrame } from "./screenshot.js";

export const PERMITS_SCREENSHOT = ["blocked", "mediaProtected", "pixelDrawBlocked", "pixelExportBlocked"];
export const OFFER_MS = 60000;
// The application gives up 15 s after asking; this side a little earlier.
export const CAPTURE_MS = 14000;

const PAGE_SCRIPT = "quillmote-video.js";

export class CaptureFailure extends Error {
  constructor(code, stage) {
    super(code);
    this.code = code;
    this.stage = stage;
  }
}

function fail(code, stage) { throw new CaptureFailure(code, stage); }

function httpURL(text) {
  return typeof text === "string" && /^https?:/i.test(text) ? text : undefined;
}

// Runs in each frame: the frame's videos as the choice sees them.
function describeFrame(heldToken) {
  const V = globalThis.QuillmoteVideo;
  if (!V) return null;
  return {
    top: window === window.top,
    title: document.title,
    url: location.href,
    favicon: V.favicon(),
    viewport: { width: window.innerWidth, height: window.innerHeight },
    videos: V.describeAll((token) => token === heldToken)
  };
}

// Runs in the chosen frame: the video's frame as PNG base64 text.
function drawVideo(token) {
  const V = globalThis.QuillmoteVideo;
  if (!V) return { error: "navigated" };
  const video = V.videoByToken(token);
  if (!video) return { error: "navigated" };
  const drawn = V.draw(video, { rejectBlank: true });
  if (!drawn.error) drawn.geometry = V.geometry(video, V.topRect(video));
  return drawn;
}

// Runs in the offer's frame: where the video lies now.
function locateVideo(token) {
  const V = globalThis.QuillmoteVideo;
  const video = V && V.videoByToken(token);
  if (!video) return null;
  const top = window.top === window;
  return { geometry: V.geometry(video, V.topRect(video)),
           viewport: top ? { width: window.innerWidth, height: window.innerHeight } : null };
}

function topViewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

export class Offers {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.list = new Map();
  }
  add(offer) {
    const handle = crypto.randomUUID();
    this.list.set(handle, Object.assign({ expires: this.now() + OFFER_MS }, offer));
    return handle;
  }
  take(handle) {
    const offer = this.list.get(handle);
    this.list.delete(handle);
    return offer && offer.expires > this.now() ? offer : null;
  }
  // Offers of a tab that navigated or closed; they are removed.
  dropTab(tabId) {
    const dropped = [];
    for (const [handle, offer] of this.list)
      if (offer.tabId === tabId) { this.list.delete(handle); dropped.push(handle); }
    return dropped;
  }
  expired() {
    const dropped = [];
    for (const [handle, offer] of this.list)
      if (offer.expires <= this.now()) { this.list.delete(handle); dropped.push(handle); }
    return dropped;
  }
}

export class CaptureRunner {
  // api: { scripting, tabs, windows } of chrome; progress(stage).
  constructor(api, offers) {
    this.api = api;
    this.offers = offers;
  }

  async targetTab(request) {
    if (Number.isInteger(request.tabID)) {
      try {
        return await this.api.tabs.get(request.tabID);
      } catch (error) {
        fail("navigated", "discovery");
      }
    }
    const query = Number.isInteger(request.windowID) ? { active: true, windowId: request.windowID }
                                                     : { active: true, lastFocusedWindow: true };
    const [tab] = await this.api.tabs.query(query);
    if (!tab) fail("notRunning", "discovery");
    return tab;
  }

  // Runs `func` in the tab's frames; the discovery (all frames) first puts the
  // shared page side there, which later steps in one frame find in place (a
  // frame that navigated meanwhile answers as such).
  async inject(tabId, func, args, frameIds) {
    const target = frameIds ? { tabId, frameIds } : { tabId, allFrames: true };
    try {
      if (!frameIds) await this.api.scripting.executeScript({ target, files: [PAGE_SCRIPT] });
      return await this.api.scripting.executeScript({ target, func, args: args || [] });
    } catch (error) {
      const text = String(error && error.message || error);
      if (/No tab with id|No frame with id|Frame with ID .* was removed|document was unloaded/i.test(text))
        fail("navigated", frameIds ? "extraction" : "discovery");
      fail("permission", "discovery");
    }
  }

  // The frame record and the PNG text of one capture request.
  async run(request, progress) {
    const tab = await this.targetTab(request);
    if (request.fallbackHandle) return this.screenshot(request, tab, progress);
    progress("discovery");
    const results = await this.inject(tab.id, describeFrame, [null]);
    const candidates = [];
    let top = null;
    for (const result of results || []) {
      const frame = result && result.result;
      if (!frame) continue;
      if (result.frameId === 0) top = frame;
      for (const video of frame.videos)
        candidates.push({ document: String(result.frameId).padStart(12, "0"), frameId: result.frameId,
                          documentId: result.documentId, video });
    }
    const choice = globalThis.QuillmoteVideo.choose(candidates);
    if (!choice) fail("noVideo", "discovery");

    progress("extraction");
    const [drawn] = await this.inject(tab.id, drawVideo, [choice.video.token], [choice.frameId]);
    const outcome = drawn && drawn.result;
    if (!outcome) fail("navigated", "extraction");
    if (outcome.error) {
      const handle = PERMITS_SCREENSHOT.includes(outcome.error)
        ? this.offers.add({ tabId: tab.id, windowId: tab.windowId, frameId: choice.frameId, token: choice.video.token })
        : undefined;
      const failure = new CaptureFailure(outcome.error, "extraction");
      failure.fallbackHandle = handle;
      throw failure;
    }
    const frame = outcome.frame;
    // The page the user watches names the frame, also for a player in a frame of its own.
    const page = top || {};
    frame.title = page.title || tab.title || frame.title;
    frame.url = httpURL(page.url) || httpURL(tab.url) || frame.url;
    const icon = httpURL(page.favicon) || httpURL(tab.favIconUrl);
    if (icon) frame.favicon = icon; else delete frame.favicon;
    return { frame, text: outcome.text };
  }

  async screenshot(request, tab, progress) {
    const offer = this.offers.take(request.fallbackHandle);
    if (!offer || offer.tabId !== tab.id) fail("screenshotExpired", "screenshot");
    progress("screenshot");
    if (!tab.active) fail("screenshotVisibility", "screenshot");
    const [located] = await this.inject(tab.id, locateVideo, [offer.token], [offer.frameId]);
    const place = located && located.result;
    if (!place) fail("screenshotExpired", "screenshot");
    const g = place.geometry;
    if (!g || !g.full || g.pip || !g.supported) fail("screenshotVisibility", "screenshot");
    let viewport = place.viewport;
    if (offer.frameId !== 0) {
      const [topResult] = await this.inject(tab.id, topViewport, [], [0]);
      viewport = topResult && topResult.result;
    }
    if (!viewport || !(viewport.width > 0)) fail("screenshotVisibility", "screenshot");
    let image;
    try {
      image = await this.api.tabs.captureVisibleTab(tab.windowId, { format: "png" });
    } catch (error) {
      fail(/permission|activeTab|all_urls/i.test(String(error && error.message)) ? "screenshotPermission"
                                                                                : "screenshotBlocked", "screenshot");
    }
    const shot = await screenshotFrame(image, g, viewport);
    if (shot.error) fail(shot.error, "screenshot");
    const frame = { width: shot.width, height: shot.height, title: tab.title, url: httpURL(tab.url),
                    captureMethod: "screenshot", timestampAccuracy: "approximate" };
    if (Number.isFinite(g.seconds)) frame.seconds = g.seconds;
    if (httpURL(tab.favIconUrl)) frame.favicon = tab.favIconUrl;
    if (!frame.url) delete frame.url;
    return { frame, text: shot.text };
  }
}
