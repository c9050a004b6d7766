// Quillmote's page script for Safari. The browser runs one copy in every
// frame of the allowed sites, isolated from the page's own scripts, after the
// page side both extensions share (quillmote-video.js), which finds,
// describes and draws the videos. It answers the extension's
// "quillmote-script" messages for its own document: the scan for
// videos ("discover"), a video's frame as a PNG in acknowledged base64 chunks
// ("extract", "chunkAck"), keeping a video for a later screenshot ("hold",
// "release"), the document's address ("location") and the end of a capture
// ("clear").
(function () {
  "use strict";

  var NAME = "quillmote-script";
  var CHUNK_BYTES = 524288;       // base64 is ASCII: characters are bytes
  var WINDOW = 4;                 // chunks in flight before an acknowledgement
  var STALL_MS = 10000;           // a transfer without acknowledgements is dropped

  if (typeof safari === "undefined" || !safari.self || !safari.extension || !globalThis.QuillmoteVideo) return;

  function randomId() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; ++i) text += (bytes[i] + 256).toString(16).slice(1);
    return text;
  }

  var documentId = randomId();
  var isTop = window === window.top;
  var holds = {};                 // handle -> token
  var answeredDiscoveries = [];   // ids already answered (resends repeat the id)
  var transfers = {};             // request id -> transfer in progress

  function send(reply) {
    reply.document = documentId;
    safari.extension.dispatchMessage(NAME, reply);
  }

  function browserMajor() {
    var ua = navigator.userAgent;
    var match = / Version\/(\d+)/.exec(ua) || /Chrom(?:e|ium)\/(\d+)/.exec(ua);
    var major = match ? Number(match[1]) : 0;
    return major >= 1 && major <= 9999 ? major : undefined;
  }

  var V = globalThis.QuillmoteVideo;

  function isHeld(token) {
    for (var handle in holds) {
      if (holds[handle] === token) return true;
    }
    return false;
  }

  function discover(message) {
    if (answeredDiscoveries.indexOf(message.id) >= 0) return;
    answeredDiscoveries.push(message.id);
    if (answeredDiscoveries.length > 32) answeredDiscoveries.shift();
    var list = V.videos();
    var started = {
      id: message.id, kind: "discoveryStarted", top: isTop, hasVideo: list.length > 0,
      childFrameCount: V.childFrameCount(), scriptlessFrames: V.scriptlessFrames()
    };
    var path = V.framePath();
    if (path !== undefined) started.framePath = path;
    send(started);
    try {
      var discovery = {
        viewport: { width: window.innerWidth, height: window.innerHeight },
        title: document.title,
        url: location.href,
        videos: list.map(function (video, order) { return V.describe(video, order, isHeld); })
      };
      var icon = V.favicon();
      if (icon) discovery.favicon = icon;
      send({ id: message.id, kind: "discovery", top: isTop, browserMajor: browserMajor(),
             childFrameCount: V.childFrameCount(), discovery: discovery });
    } catch (e) {
      send({ id: message.id, kind: "discoveryFailed", top: isTop });
    }
  }

  function failure(message, error) {
    send({ id: message.id, kind: "reply", ok: false, frame: { error: error } });
  }

  function extract(message) {
    var drawn = V.draw(V.videoByToken(message.token));
    if (drawn.error) return failure(message, drawn.error);
    var text = drawn.text;
    var transfer = {
      id: message.id, captureID: message.captureID, text: text,
      count: Math.ceil(text.length / CHUNK_BYTES), sent: 0, base: 0, acked: {}, timer: 0
    };
    transfers[message.id] = transfer;
    send({ id: message.id, kind: "begin", frame: drawn.frame, count: text.length, encodeMs: drawn.encodeMs });
    pump(transfer);
  }

  function drop(transfer) {
    clearTimeout(transfer.timer);
    delete transfers[transfer.id];
  }

  function pump(transfer) {
    while (transfer.sent < transfer.count && transfer.sent < transfer.base + WINDOW) {
      var index = transfer.sent++;
      send({ id: transfer.id, kind: "chunk", index: index,
             text: transfer.text.substr(index * CHUNK_BYTES, CHUNK_BYTES) });
    }
    clearTimeout(transfer.timer);
    transfer.timer = setTimeout(function () { drop(transfer); }, STALL_MS);
  }

  function acknowledge(message) {
    var transfer = transfers[message.id];
    var index = Number(message.index);
    if (!transfer || !(index >= 0 && index < transfer.sent)) return;
    transfer.acked[index] = true;
    while (transfer.acked[transfer.base]) ++transfer.base;
    if (transfer.base === transfer.count) {
      drop(transfer);
      send({ id: transfer.id, kind: "end" });
      return;
    }
    pump(transfer);
  }

  function hold(message) {
    var video = V.videoByToken(message.token);
    if (video && message.handle) holds[message.handle] = message.token;
    send({ id: message.id, kind: "reply", ok: !!(video && message.handle) });
  }

  function clear(message) {
    for (var id in transfers) {
      if (transfers[id].captureID === message.captureID) drop(transfers[id]);
    }
  }

  safari.self.addEventListener("message", function (event) {
    if (!event || event.name !== NAME) return;
    var message = event.message;
    if (!message || typeof message !== "object" || typeof message.command !== "string" ||
        typeof message.id !== "string") return;
    switch (message.command) {
    case "discover":
      return discover(message);
    case "clear":
      return clear(message);
    case "release":
      if (typeof message.handle === "string") delete holds[message.handle];
      return;
    }
    if (message.document !== documentId) return;
    switch (message.command) {
    case "extract": return extract(message);
    case "chunkAck": return acknowledge(message);
    case "hold": return hold(message);
    case "location": return send({ id: message.id, kind: "reply", ok: true, url: location.href });
    }
  });
})();
