// The page side that both browsers' extensions share: run in every frame of a
// page, isolated from the page's own scripts. It finds the frame's videos,
// describes each one (token, priority, visible area, geometry in the top
// frame's viewport), chooses among the descriptions of all frames, and draws
// a video's current frame into a PNG. Plain script, no modules: the Safari
// page script is concatenated after it, Chrome injects it with
// chrome.scripting and imports it into its service worker.
(function () {
  "use strict";
  if (globalThis.QuillmoteVideo) return;

  var MAX_BASE64 = 44739244;      // base64 length of 32 MiB

  var tokens = new WeakMap();     // video element -> token
  var nextToken = 1;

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

  // One video as the choice sees it; `isHeld(token)` tells whether a
  // screenshot offer keeps it.
  function describe(video, order, isHeld) {
    var token = tokenOf(video);
    var rect = topRect(video);
    var area = visibleArea(video);
    var playing = !video.paused && !video.ended;
    var entry = {
      token: token,
      order: order,
      priority: (playing ? 2 : 0) + (area > 0 ? 1 : 0) + (isReady(video) ? 1 : 0),
      area: area,
      held: !!(isHeld && isHeld(token))
    };
    var g = geometry(video, rect);
    if (g) entry.geometry = g;
    var source = {};
    if (video.currentSrc && /^https?:/i.test(video.currentSrc)) source.url = video.currentSrc;
    if (video.title) source.title = video.title;
    if (source.url || source.title) entry.source = source;
    return entry;
  }

  function describeAll(isHeld) {
    return videos().map(function (video, order) { return describe(video, order, isHeld); });
  }

  function favicon() {
    var link = document.querySelector("link[rel~='icon']");
    return link && link.href ? link.href : undefined;
  }

  // The frame record of a direct capture.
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

  // Whether a drawn frame is black or transparent all over, judged on a
  // 32 x 32 reduction of it.
  function isBlank(canvas) {
    var small = document.createElement("canvas");
    small.width = 32;
    small.height = 32;
    var context = small.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "medium";
    context.drawImage(canvas, 0, 0, 32, 32);
    var pixels = context.getImageData(0, 0, 32, 32).data;
    for (var i = 0; i < pixels.length; i += 4) {
      if (pixels[i + 3] !== 0 && (pixels[i] !== 0 || pixels[i + 1] !== 0 || pixels[i + 2] !== 0)) return false;
    }
    return true;
  }

  // The video's current frame at its natural size as PNG base64 text:
  // { text, width, height, encodeMs, frame } or { error } with a failure code.
  // With `options.rejectBlank`, a frame black all over counts as protected.
  function draw(video, options) {
    if (!video) return { error: "noVideo" };
    if (video.mediaKeys) return { error: "mediaProtected" };
    if (!isReady(video)) return { error: "noVideo" };
    var width = video.videoWidth, height = video.videoHeight;
    var canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    var started = performance.now();
    try {
      canvas.getContext("2d").drawImage(video, 0, 0, width, height);
    } catch (e) {
      return { error: "pixelDrawBlocked" };
    }
    var url;
    try {
      url = canvas.toDataURL("image/png");
    } catch (e) {
      return { error: e && e.name === "SecurityError" ? "pixelExportBlocked" : "pixelDrawBlocked" };
    }
    if (options && options.rejectBlank && isBlank(canvas)) return { error: "mediaProtected" };
    var encodeMs = Math.max(0, Math.min(60000, Math.round(performance.now() - started)));
    var comma = url.indexOf(",");
    if (url.indexOf("data:image/png;base64,") !== 0 || comma < 0) return { error: "pixelExportBlocked" };
    var text = url.slice(comma + 1);
    if (text.length === 0) return { error: "pixelExportBlocked" };
    if (text.length > MAX_BASE64) return { error: "tooLarge" };
    return { text: text, width: width, height: height, encodeMs: encodeMs, frame: metadata(video, width, height) };
  }

  // The video the user means among the descriptions of every frame:
  // candidates are { document, video } pairs; with `heldDocument`, only the
  // held video of that document counts. Highest priority first, then ready,
  // then the larger visible area, then the document's and the video's order.
  function choose(candidates, heldDocument) {
    var list = [];
    for (var i = 0; i < candidates.length; ++i) {
      var c = candidates[i];
      if (heldDocument !== undefined && (c.document !== heldDocument || !c.video.held)) continue;
      if (!isFinite(c.video.area)) continue;
      list.push({ index: i, candidate: c });
    }
    function ready(video) { return !!(video.geometry && video.geometry.ready); }
    list.sort(function (x, y) {
      var a = x.candidate, b = y.candidate;
      if (a.video.priority !== b.video.priority) return b.video.priority - a.video.priority;
      if (ready(a.video) !== ready(b.video)) return ready(a.video) ? -1 : 1;
      if (a.video.area !== b.video.area) return b.video.area - a.video.area;
      if (a.document !== b.document) return a.document < b.document ? -1 : 1;
      if (a.video.order !== b.video.order) return a.video.order - b.video.order;
      return x.index - y.index;
    });
    return list.length ? list[0].candidate : null;
  }

  globalThis.QuillmoteVideo = {
    framePath: framePath,
    scriptlessFrames: scriptlessFrames,
    childFrameCount: childFrameCount,
    videos: videos,
    tokenOf: tokenOf,
    videoByToken: videoByToken,
    topRect: topRect,
    isReady: isReady,
    geometry: geometry,
    describe: describe,
    describeAll: describeAll,
    favicon: favicon,
    metadata: metadata,
    draw: draw,
    choose: choose
  };
})();
