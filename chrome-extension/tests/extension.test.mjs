// The extension's logic under Node, against the copy the build puts into the
// bundle (with the shared page side beside it): the choice of video, the
// screenshot's crop, the connection's retries, and the capture flow over a
// scripted browser. Run: node --test extension.test.mjs (QUILLMOTE_EXTENSION_FOLDER
// names the bundle's DevelopmentExtension folder).
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

if (!globalThis.crypto) globalThis.crypto = webcrypto;
const folder = process.env.QUILLMOTE_EXTENSION_FOLDER;
assert.ok(folder, "QUILLMOTE_EXTENSION_FOLDER names the extension folder");
const load = (name) => import(pathToFileURL(path.join(folder, name)).href);
const { Bridge, closedReason, nextDelay } = await load("bridge.js");
const { CaptureRunner, Offers, OFFER_MS } = await load("capture.js");
const { cropRect } = await load("screenshot.js");
const V = globalThis.QuillmoteVideo;

function video(token, { priority = 4, area = 100, ready = true, order = 0, held = false } = {}) {
  return { token, priority, area, order, held, geometry: { ready } };
}

test("the video the user means", async (t) => {
  const cases = [
    ["a playing visible video beats a larger paused one",
     [{ document: "a", video: video("paused", { priority: 2, area: 900 }) },
      { document: "a", video: video("playing", { priority: 4, area: 10 }) }], undefined, "playing"],
    ["at equal priority a ready video comes first",
     [{ document: "a", video: video("loading", { ready: false, area: 900 }) },
      { document: "a", video: video("ready") }], undefined, "ready"],
    ["then the larger visible area",
     [{ document: "a", video: video("small", { area: 10 }) }, { document: "a", video: video("large", { area: 20 }) }],
     undefined, "large"],
    ["then the document's order, then the video's",
     [{ document: "b", video: video("b0") }, { document: "a", video: video("a1", { order: 1 }) },
      { document: "a", video: video("a0", { order: 0 }) }], undefined, "a0"],
    ["a video whose area cannot be measured does not count",
     [{ document: "a", video: video("nan", { area: NaN, priority: 9 }) }, { document: "a", video: video("ok") }],
     undefined, "ok"],
    ["with an offer, only the held video of its document",
     [{ document: "a", video: video("best", { priority: 9 }) }, { document: "b", video: video("held", { held: true }) },
      { document: "a", video: video("other-held", { held: true }) }], "b", "held"],
    ["nothing to choose", [], undefined, null]
  ];
  for (const [name, candidates, heldDocument, expected] of cases) {
    await t.test(name, () => {
      const choice = V.choose(candidates, heldDocument);
      assert.equal(choice ? choice.video.token : null, expected);
    });
  }
});

test("the screenshot keeps the whole device pixels inside the video", () => {
  // At scale 2, a rectangle at (10.25, 20.5) of 100 x 50 CSS pixels.
  assert.deepEqual(cropRect({ x: 10.25, y: 20.5, width: 100, height: 50 }, 2, 2000, 2000),
                   { x: 21, y: 41, width: 199, height: 100 });
  // Whole pixels stay whole; the image's edge bounds the cut.
  assert.deepEqual(cropRect({ x: 0, y: 0, width: 320, height: 240 }, 1, 1280, 800),
                   { x: 0, y: 0, width: 320, height: 240 });
  assert.deepEqual(cropRect({ x: 1200, y: 700, width: 320, height: 240 }, 1, 1280, 800),
                   { x: 1200, y: 700, width: 80, height: 100 });
});

function fakePort() {
  const listeners = { message: [], disconnect: [] };
  return {
    sent: [],
    postMessage(message) { this.sent.push(message); },
    onMessage: { addListener: (f) => listeners.message.push(f) },
    onDisconnect: { addListener: (f) => listeners.disconnect.push(f) },
    receive(message) { listeners.message.forEach((f) => f(message)); },
    close() { listeners.disconnect.forEach((f) => f()); },
    disconnect() {}
  };
}

test("the connection", async (t) => {
  await t.test("greets first, then adds the version to what it sends", async () => {
    const port = fakePort();
    const bridge = new Bridge({ connectNative: () => port, hello: async () => ({ version: 2, type: "hello" }),
                                onMessage() {}, onClosed() {}, setTimer: () => 1 });
    await bridge.open();
    assert.equal(bridge.send({ type: "trigger", id: "x" }), true);
    assert.deepEqual(port.sent, [{ version: 2, type: "hello" }, { version: 2, type: "trigger", id: "x" }]);
  });

  await t.test("retries later and later, never at once, and soon again after a connection that held", async () => {
    let now = 0;
    const delays = [];
    const closed = [];
    let port = null;
    const bridge = new Bridge({
      connectNative: () => { port = fakePort(); return port; },
      hello: async () => ({ version: 2, type: "hello" }), onMessage() {}, onClosed: (r) => closed.push(r),
      now: () => now, setTimer: (f, ms) => { delays.push(ms); return delays.length; }
    });
    for (let i = 0; i < 8; ++i) {
      bridge.retry = null;
      await bridge.open();
      port.close();
    }
    assert.deepEqual(delays, [2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);
    assert.equal(bridge.send({ type: "x" }), false, "nothing is sent without a port");
    bridge.retry = null;
    await bridge.open();
    port.receive({ version: 2, type: "status", state: "ready" });
    now += 31000;
    port.close();
    assert.equal(delays.at(-1), 1000);
    assert.equal(closed.at(-1).detail, "Open Quillmote to connect.");
  });

  await t.test("a browser that cannot start the host schedules a retry instead of spinning", async () => {
    const delays = [];
    let attempts = 0;
    const bridge = new Bridge({ connectNative: () => { ++attempts; throw new Error("Invalid native messaging host name"); },
                                hello: async () => ({}), onMessage() {}, onClosed() {},
                                setTimer: (f, ms) => { delays.push(ms); return delays.length; } });
    await bridge.open();
    assert.equal(attempts, 1, "one attempt, then the timer");
    await bridge.open();
    assert.equal(attempts, 2);
    assert.deepEqual(delays, [2000, 4000], "an attempt out of turn does not shorten the next wait");
  });

  await t.test("the reason a port closed, in words", () => {
    assert.equal(closedReason("Specified native messaging host not found.", false).connection, "notInstalled");
    assert.equal(closedReason("Access to the specified native messaging host is forbidden.", false).connection,
                 "notAllowed");
    assert.match(closedReason("Native host has exited.", false).detail, /could not start/);
    assert.equal(closedReason("Native host has exited.", true).detail, "Open Quillmote to connect.");
    assert.equal(nextDelay(60000, 0), 60000);
  });
});

// A browser whose frames answer the page functions as `frames` says.
function scriptedBrowser(frames, tab = { id: 7, windowId: 3, active: true, title: "Page", url: "https://site.test/watch" }) {
  const calls = [];
  return {
    calls,
    tabs: {
      get: async (id) => { if (id !== tab.id) throw new Error("No tab with id: " + id); return tab; },
      query: async () => [tab]
    },
    scripting: {
      executeScript: async ({ target, files, func, args }) => {
        calls.push({ target, files, func: func && func.name, args });
        if (frames.fail) throw new Error(frames.fail);
        if (files) return [];
        const ids = target.frameIds || Object.keys(frames).map(Number);
        return ids.map((frameId) => ({ frameId, documentId: "doc" + frameId,
                                       result: frames[frameId][func.name](...(args || [])) }));
      }
    }
  };
}

test("the capture flow", async (t) => {
  const progress = () => {};
  const describe = (videos, extra = {}) => () => Object.assign({ top: true, title: "Top title",
    url: "https://site.test/watch", viewport: { width: 800, height: 600 }, videos }, extra);

  await t.test("a page the extension may not read is a permission failure", async () => {
    const runner = new CaptureRunner(scriptedBrowser({ fail: "Cannot access contents of the page." }), new Offers());
    await assert.rejects(runner.run({ id: "c", tabID: 7 }, progress), { code: "permission", stage: "discovery" });
  });

  await t.test("a page without a video", async () => {
    const runner = new CaptureRunner(scriptedBrowser({ 0: { describeFrame: describe([]) } }), new Offers());
    await assert.rejects(runner.run({ id: "c", tabID: 7 }, progress), { code: "noVideo" });
  });

  await t.test("a tab that closed is a navigation", async () => {
    const runner = new CaptureRunner(scriptedBrowser({ 0: { describeFrame: describe([]) } }), new Offers());
    await assert.rejects(runner.run({ id: "c", tabID: 99 }, progress), { code: "navigated" });
  });

  await t.test("the player's frame is drawn and named after the page around it", async () => {
    const browser = scriptedBrowser({
      0: { describeFrame: describe([video("small", { area: 1 })]) },
      4: { describeFrame: describe([video("player", { area: 50 })], { top: false, title: "Embed", url: "https://cdn.test/e" }),
           drawVideo: (token) => ({ text: "iVBOR", frame: { width: 2, height: 1, title: "Embed", url: "https://cdn.test/e",
                                                            captureMethod: "direct", timestampAccuracy: "frame" } }) }
    });
    const { frame, text } = await new CaptureRunner(browser, new Offers()).run({ id: "c", tabID: 7 }, progress);
    assert.equal(text, "iVBOR");
    assert.deepEqual(browser.calls.at(-1).target, { tabId: 7, frameIds: [4] });
    assert.deepEqual(browser.calls.at(-1).args, ["player"]);
    assert.equal(frame.title, "Top title");
    assert.equal(frame.url, "https://site.test/watch");
  });

  await t.test("a blocked frame leaves an offer that one screenshot may take, for a minute", async () => {
    let now = 0;
    const offers = new Offers(() => now);
    const browser = scriptedBrowser({ 0: { describeFrame: describe([video("v1")]),
                                           drawVideo: () => ({ error: "pixelExportBlocked" }) } });
    const runner = new CaptureRunner(browser, offers);
    const failure = await runner.run({ id: "c", tabID: 7 }, progress).then(() => null, (e) => e);
    assert.equal(failure.code, "pixelExportBlocked");
    assert.equal(failure.stage, "extraction");
    assert.match(failure.fallbackHandle, /^[0-9a-f-]{36}$/);
    assert.equal(offers.take(failure.fallbackHandle).token, "v1");
    assert.equal(offers.take(failure.fallbackHandle), null, "an offer is taken once");

    const late = offers.add({ tabId: 7 });
    now += OFFER_MS;
    await assert.rejects(runner.run({ id: "s", tabID: 7, fallbackHandle: late }, progress),
                         { code: "screenshotExpired", stage: "screenshot" });
    await assert.rejects(runner.run({ id: "s", tabID: 7, fallbackHandle: crypto.randomUUID() }, progress),
                         { code: "screenshotExpired" });
  });

  await t.test("a failure that permits no screenshot leaves no offer", async () => {
    const offers = new Offers();
    const browser = scriptedBrowser({ 0: { describeFrame: describe([video("v1")]), drawVideo: () => ({ error: "tooLarge" }) } });
    const failure = await new CaptureRunner(browser, offers).run({ id: "c", tabID: 7 }, progress).then(() => null, (e) => e);
    assert.equal(failure.code, "tooLarge");
    assert.equal(failure.fallbackHandle, undefined);
    assert.equal(offers.list.size, 0);
  });

  await t.test("an offer's screenshot needs its tab in front and the whole video in view", async () => {
    const offers = new Offers();
    const hidden = scriptedBrowser({ 0: {} }, { id: 7, windowId: 3, active: false });
    await assert.rejects(new CaptureRunner(hidden, offers).run(
      { id: "s", tabID: 7, fallbackHandle: offers.add({ tabId: 7, frameId: 0, token: "v1" }) }, progress),
      { code: "screenshotVisibility" });
    const scrolled = scriptedBrowser({ 0: { locateVideo: () => ({ geometry: { full: false, supported: true },
                                                                   viewport: { width: 800, height: 600 } }) } });
    await assert.rejects(new CaptureRunner(scrolled, offers).run(
      { id: "s", tabID: 7, fallbackHandle: offers.add({ tabId: 7, frameId: 0, token: "v1" }) }, progress),
      { code: "screenshotVisibility" });
    const elsewhere = offers.add({ tabId: 8, frameId: 0, token: "v1" });
    await assert.rejects(new CaptureRunner(scrolled, offers).run({ id: "s", tabID: 7, fallbackHandle: elsewhere },
                                                                  progress), { code: "screenshotExpired" });
  });
});
