// The connection to Quillmote through its native-messaging host: one port,
// the greeting first, then messages both ways. When the port closes it is
// opened again after a delay that doubles up to a minute, and goes back to a
// second once a connection has held.

export const HOST = "com.quillmote.capture";
export const VERSION = 2;
export const CAPABILITIES = ["focus-v1", "chrome-fallback-v1", "extension-settings-v1", "capture-diagnostics-v1"];

const FIRST_DELAY_MS = 1000;
const LONGEST_DELAY_MS = 60000;
const HELD_MS = 30000;

// The sentence for a port that closed, from the browser's reason.
export function closedReason(lastError, heard) {
  const text = String(lastError || "");
  if (/not found/i.test(text))
    return { connection: "notInstalled",
             detail: "Quillmote has not set up this browser yet. Start Quillmote once; it sets up Chrome and Chromium for you." };
  if (/forbidden/i.test(text))
    return { connection: "notAllowed",
             detail: "Quillmote does not allow this copy of the extension. Load the extension folder that Quillmote shows in Settings → Extensions." };
  if (!heard && text)
    return { connection: "disconnected", detail: "Quillmote’s browser helper could not start. Reinstall Quillmote, then try again." };
  return { connection: "disconnected", detail: "Open Quillmote to connect." };
}

// The next delay after one of `delay`, and the first delay again once a
// connection has stayed open for a while.
export function nextDelay(delay, connectedForMs) {
  if (connectedForMs >= HELD_MS) return FIRST_DELAY_MS;
  return Math.min(Math.max(delay, FIRST_DELAY_MS) * 2, LONGEST_DELAY_MS);
}

export class Bridge {
  // connectNative: chrome.runtime.connectNative; hello: () => Promise<message>;
  // onMessage(message), onClosed({connection, detail}); timers: setTimeout-like.
  constructor({ connectNative, hello, onMessage, onClosed, now = () => Date.now(),
                setTimer = (f, ms) => setTimeout(f, ms) }) {
    this.connectNative = connectNative;
    this.hello = hello;
    this.onMessage = onMessage;
    this.onClosed = onClosed;
    this.now = now;
    this.setTimer = setTimer;
    this.port = null;
    this.delay = 0;
    this.retry = null;
    this.opening = false;
  }

  get connected() { return this.port !== null; }

  async open() {
    if (this.port || this.opening) return;
    this.opening = true;
    let greeting;
    try {
      greeting = await this.hello();
    } finally {
      this.opening = false;
    }
    if (this.port) return;
    if (this.retry) { clearTimeout(this.retry); this.retry = null; }
    let port;
    try {
      port = this.connectNative(HOST);
    } catch (error) {
      this.closed(String(error && error.message || error), false, 0);
      return;
    }
    const openedAt = this.now();
    let heard = false;
    this.port = port;
    port.onMessage.addListener((message) => {
      if (this.port !== port) return;
      heard = true;
      this.onMessage(message);
    });
    port.onDisconnect.addListener(() => {
      if (this.port !== port) return;
      const error = globalThis.chrome && chrome.runtime.lastError ? chrome.runtime.lastError.message : "";
      this.port = null;
      this.closed(error, heard, this.now() - openedAt);
    });
    try {
      port.postMessage(greeting);
    } catch (error) {
      // The port closed at once; onDisconnect reports it.
    }
  }

  closed(error, heard, openForMs) {
    this.delay = nextDelay(this.delay, heard ? openForMs : 0);
    this.onClosed(closedReason(error, heard));
    if (!this.retry)
      this.retry = this.setTimer(() => { this.retry = null; this.open(); }, this.delay);
  }

  // Sends one message; false when there is no port.
  send(message) {
    if (!this.port) return false;
    try {
      this.port.postMessage(Object.assign({ version: VERSION }, message));
      return true;
    } catch (error) {
      return false;
    }
  }
}
