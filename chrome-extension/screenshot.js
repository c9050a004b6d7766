// The screenshot instead of a blocked frame: the browser's image of the
// visible area, cut to the whole device pixels inside the video's rectangle,
// refused when it came out blank, and encoded as PNG.

const MAX_PIXELS = 134217728;

// The device-pixel rectangle inside the video's rectangle (CSS pixels of the
// top frame's viewport) on an image `scale` times the viewport's size.
export function cropRect(g, scale, imageWidth, imageHeight) {
  const epsilon = 1e-6;
  const left = Math.max(0, Math.ceil(g.x * scale - epsilon));
  const top = Math.max(0, Math.ceil(g.y * scale - epsilon));
  const right = Math.min(imageWidth, Math.floor((g.x + g.width) * scale + epsilon));
  const bottom = Math.min(imageHeight, Math.floor((g.y + g.height) * scale + epsilon));
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function base64(bytes) {
  let text = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  return btoa(text);
}

function blank(canvas) {
  const small = new OffscreenCanvas(32, 32);
  const context = small.getContext("2d");
  context.imageSmoothingEnabled = true;
  context.drawImage(canvas, 0, 0, 32, 32);
  const pixels = context.getImageData(0, 0, 32, 32).data;
  for (let i = 0; i < pixels.length; i += 4)
    if (pixels[i + 3] !== 0 && (pixels[i] || pixels[i + 1] || pixels[i + 2])) return false;
  return true;
}

// dataURL: the visible tab as PNG; g: the video's geometry; viewport: the
// top frame's size in CSS pixels.
export async function screenshotFrame(dataURL, g, viewport) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(await (await fetch(dataURL)).blob());
  } catch (error) {
    return { error: "screenshotBlocked" };
  }
  const scale = bitmap.width / viewport.width;
  const rect = cropRect(g, scale, bitmap.width, bitmap.height);
  if (rect.width <= 0 || rect.height <= 0) return { error: "screenshotVisibility" };
  if (rect.width > 32768 || rect.height > 32768 || rect.width * rect.height > MAX_PIXELS)
    return { error: "tooLarge" };
  const canvas = new OffscreenCanvas(rect.width, rect.height);
  canvas.getContext("2d").drawImage(bitmap, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  bitmap.close();
  if (blank(canvas)) return { error: "screenshotBlocked" };
  const png = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
  return { text: base64(png), width: rect.width, height: rect.height };
}
