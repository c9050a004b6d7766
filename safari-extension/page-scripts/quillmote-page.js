// Quillmote's page script. The browser runs one copy in every frame of the
// allowed sites, isolated from the page's own scripts. It answers the
// extension's "quillmote-script" messages for its own document: the scan for
// videos ("discover"), a video's frame as a PNG in acknowledged base64 chunks
// ("extract", "chunkAck"), keeping a video for a later screenshot ("hold",
// "release"), the document's address ("location") and the end of a capture
// ("clear").
(function () {
  "use strict";

  var NAME = "quillmote-script";
  var CHUNK_BYTES = 524288;       // base64 is ASCII: characters are bytes
  var WINDOW = 4;                 // chunks in flight before an acknowledgement
  var MAX_BASE64 = 44739244;      // base64 length of 32 MiB
  var STALL_MS = 10000;           // a transfer without acknowledgements is dropped

  if (typeof safari === "undefined" || !safari.self || !safari.extension) return;

  function randomId() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; ++i) text += (bytes[i] + 256).toString(16).slice(1);
    return text;
  }

  var documentId = randomId();
  var isTop = window === window.top;
  var tokens = new WeakMap();     // video element -> token
  var nextToken = 1;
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

  // This frame's child index at each level from the top frame.
  function framePath() {
    var path = [];
    var win = window;
    try {
      while (win !== win.top) {
        var parent = win.parent;
        var index = -1;
        for (var i = 0; i < parent.frames.length; ++i) {
          if (parent.frames[i] === win) { index = i; break; }
        }
        if (index < 0) return undefined;
        path.unshift(index);
        win = parent;
      }
    } catch (e) {
      return undefined;
    }
    return path.join("/");
  }

  function frameUrl(element) {
    try {
      var href = element.contentWindow.location.href;
      if (href) return href;
    } catch (e) { /* another origin: its address is the element's */ }
    if (element.hasAttribute("srcdoc")) return "about:srcdoc";
    var src = element.getAttribute("src");
    if (!src) return "about:blank";
    try { return new URL(src, document.baseURI).href; } catch (e) { return "about:blank"; }
  }

  // Child frames whose documents are not web pages run no page script.
  function scriptlessFrames() {
    var result = [];
    var elements = document.querySelectorAll("iframe, frame");
    for (var i = 0; i < window.frames.length && i < 256; ++i) {
      for (var j = 0; j < elements.length; ++j) {
        if (elements[j].contentWindow !== window.frames[i]) continue;
        if (!/^https?:/i.test(frameUrl(elements[j]))) result.push(i);
        break;
      }
    }
    return result;
  }

  function childFrameCount() {
    return Math.min(window.frames.length, 255);
  }

  function videos() {
    return Array.prototype.slice.call(document.querySelectorAll("video"));
  }

  function tokenOf(video) {
    var token = tokens.get(video);
    if (!token) {
      token = "v" + nextToken++;
      tokens.set(video, token);
    }
    return token;
  }

  function videoByToken(token) {
    var list = videos();
    for (var i = 0; i < list.length; ++i) {
      if (tokens.get(list[i]) === token) return list[i];
    }
    return null;
  }

  function px(value) {
    var number = parseFloat(value);
    return isFinite(number) ? number : 0;
  }

  function inView(rect, win) {
    return rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= win.innerWidth &&
      rect.y + rect.height <= win.innerHeight;
  }

  // The video's rectangle in the top frame's viewport, when every frame above
  // this one can be measured from here; inside: the video lies wholly within
  // the viewport of its own frame and of every frame around it.
  function topRect(video) {
    var r = video.getBoundingClientRect();
    var rect = { x: r.left, y: r.top, width: r.width, height: r.height, inside: true };
    var win = window;
    try {
      while (win !== win.top) {
        rect.inside = rect.inside && inView(rect, win);
        var element = win.frameElement;
        if (!element) return null;
        var box = element.getBoundingClientRect();
        var style = element.ownerDocument.defaultView.getComputedStyle(element);
        rect.x += box.left + px(style.borderLeftWidth) + px(style.paddingLeft);
        rect.y += box.top + px(style.borderTopWidth) + px(style.paddingTop);
        win = win.parent;
      }
      rect.inside = rect.inside && inView(rect, win);
    } catch (e) {
      return null;
    }
    return rect;
  }

  function isReady(video) {
    return video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0;
  }

  function geometry(video, rect) {
    if (!rect) return undefined;
    var full = rect.width > 0 && rect.height > 0 && rect.inside;
    var result = {
      x: rect.x, y: rect.y, width: rect.width, height: rect.height, full: full,
      supported: !document.fullscreenElement || document.fullscreenElement === video,
      pip: document.pictureInPictureElement === video,
      ready: isReady(video)
    };
    if (isFinite(video.currentTime)) result.seconds = video.currentTime;
    return result;
  }

  function visibleArea(video) {
    var r = video.getBoundingClientRect();
    var width = Math.max(0, Math.min(r.right, window.innerWidth) - Math.max(r.left, 0));
    var height = Math.max(0, Math.min(r.bottom, window.innerHeight) - Math.max(r.top, 0));
    return width * height;
  }

  function isHeld(token) {
    for (var handle in holds) {
      if (holds[handle] === token) return true;
    }
    return false;
  }

  function describe(video, order) {
    var token = tokenOf(video);
    var rect = topRect(video);
    var area = visibleArea(video);
    var playing = !video.paused && !video.ended;
    var entry = {
      token: token,
      order: order,
      priority: (playing ? 2 : 0) + (area > 0 ? 1 : 0) + (isReady(video) ? 1 : 0),
      area: area,
      held: isHeld(token)
    };
    var g = geometry(video, rect);
    if (g) entry.geometry = g;
    var source = {};
    if (video.currentSrc && /^https?:/i.test(video.currentSrc)) source.url = video.currentSrc;
    if (video.title) source.title = video.title;
    if (source.url || source.title) entry.source = source;
    return entry;
  }

  function favicon() {
    var link = document.querySelector("link[rel~='icon']");
    return link && link.href ? link.href : undefined;
  }

  function discover(message) {
    if (answeredDiscoveries.indexOf(message.id) >= 0) return;
    answeredDiscoveries.push(message.id);
    if (answeredDiscoveries.length > 32) answeredDiscoveries.shift();
    var list = videos();
    var started = {
      id: message.id, kind: "discoveryStarted", top: isTop, hasVideo: list.length > 0,
      childFrameCount: childFrameCount(), scriptlessFrames: scriptlessFrames()
    };
    var path = framePath();
    if (path !== undefined) started.framePath = path;
    send(started);
    try {
      var discovery = {
        viewport: { width: window.innerWidth, height: window.innerHeight },
        title: document.title,
        url: location.href,
        videos: list.map(describe)
      };
      var icon = favicon();
      if (icon) discovery.favicon = icon;
      send({ id: message.id, kind: "discovery", top: isTop, browserMajor: browserMajor(),
             childFrameCount: childFrameCount(), discovery: discovery });
    } catch (e) {
      send({ id: message.id, kind: "discoveryFailed", top: isTop });
    }
  }

  function failure(message, error) {
    send({ id: message.id, kind: "reply", ok: false, frame: { error: error } });
  }

  function metadata(video, width, height) {
    var frame = {
      width: width, height: height, title: document.title, url: location.href,
      captureMethod: "direct", timestampAccuracy: video.paused ? "frame" : "approximate"
    };
    if (isFinite(video.currentTime)) frame.seconds = video.currentTime;
    var icon = favicon();
    if (icon) frame.favicon = icon;
    return frame;
  }

  function extract(message) {
    var video = videoByToken(message.token);
    if (!video) return failure(message, "noVideo");
    if (video.mediaKeys) return failure(message, "mediaProtected");
    if (!isReady(video)) return failure(message, "noVideo");
    var width = video.videoWidth, height = video.videoHeight;
    var canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    var started = performance.now();
    try {
      canvas.getContext("2d").drawImage(video, 0, 0, width, height);
    } catch (e) {
      return failure(message, "pixelDrawBlocked");
    }
    var url;
    try {
      url = canvas.toDataURL("image/png");
    } catch (e) {
      return failure(message, e && e.name === "SecurityError" ? "pixelExportBlocked" : "pixelDrawBlocked");
    }
    var encodeMs = Math.max(0, Math.min(60000, Math.round(performance.now() - started)));
    var comma = url.indexOf(",");
    if (url.indexOf("data:image/png;base64,") !== 0 || comma < 0) return failure(message, "pixelExportBlocked");
    var text = url.slice(comma + 1);
    if (text.length === 0) return failure(message, "pixelExportBlocked");
    if (text.length > MAX_BASE64) return failure(message, "tooLarge");
    var transfer = {
      id: message.id, captureID: message.captureID, text: text,
      count: Math.ceil(text.length / CHUNK_BYTES), sent: 0, base: 0, acked: {}, timer: 0
    };
    transfers[message.id] = transfer;
    send({ id: message.id, kind: "begin", frame: metadata(video, width, height), count: text.length,
           encodeMs: encodeMs });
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
    var video = videoByToken(message.token);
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
