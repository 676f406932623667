// The page interface of Brivet Desktop: injected at document start into the top frame of the main
// and island windows, before the page's own scripts run. The native side fills in the invoke key
// and the labels. docs/page-interface.md describes what pages may call.
(function () {
  "use strict";
  if (window.__BRIVET__) return;

  const KEY = __BRIVET_INVOKE_KEY__;
  const WINDOW_LABEL = __BRIVET_WINDOW_LABEL__;
  const WEBVIEW_LABEL = __BRIVET_WEBVIEW_LABEL__;

  // Taken now, before any page script can replace them: the key travels only through these.
  const nativeFetch = window.fetch.bind(window);
  const messageHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const postMessage = messageHandler ? messageHandler.postMessage.bind(messageHandler) : null;
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  // --- numbered callbacks ------------------------------------------------------------------------
  const callbacks = new Map();

  // Registers `callback` under a fresh random 32-bit number and answers the number. A one-shot
  // callback (`once`) is forgotten when it has run.
  function transformCallback(callback, once) {
    const number = new Uint32Array(1);
    do {
      getRandomValues(number);
    } while (number[0] === 0 || callbacks.has(number[0]));
    callbacks.set(number[0], { callback, once: !!once });
    return number[0];
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return; // the call was made by a page that has gone, or was answered already
    if (entry.once) callbacks.delete(id);
    entry.callback(data);
  }

  function parseBody(text) {
    try {
      return parse(text);
    } catch (e) {
      return text;
    }
  }

  // --- the transports ------------------------------------------------------------------------------
  // The "ipc" URI scheme first; once it fails in this page, the script-message handler "ipc" for
  // the rest of the page's life. Setting __forceFallback makes every later call take the
  // script-message handler (tests use it to reach that transport).
  let useMessages = false;
  let forceFallback = false;

  function isBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args);
  }

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return Uint8Array.from(args);
  }

  function sendMessage(command, callback, error, args) {
    if (!postMessage) {
      runCallback(error, "the native bridge is not available");
      return;
    }
    const message = { cmd: command, callback, error, key: KEY };
    if (isBytes(args)) message.bytes = Array.from(bytesOf(args));
    else message.payload = args === undefined ? {} : args;
    postMessage(stringify(message));
  }

  function sendFetch(command, callback, error, args) {
    const bytes = isBytes(args);
    nativeFetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      body: bytes ? bytesOf(args) : stringify(args === undefined ? {} : args),
      headers: {
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        "Brivet-Callback": String(callback),
        "Brivet-Error": String(error),
        "Brivet-Invoke-Key": KEY,
      },
    }).then(
      (response) => {
        const ok = response.headers.get("Brivet-Invoke-Status") === "ok";
        return response.text().then((text) => runCallback(ok ? callback : error, parseBody(text)));
      },
      () => {
        useMessages = true;
        sendMessage(command, callback, error, args);
      }
    );
  }

  function send(command, callback, error, args) {
    if (useMessages || forceFallback) sendMessage(command, callback, error, args);
    else sendFetch(command, callback, error, args);
  }

  // Calls a command; resolves with its answer, or rejects with its error (mostly a message).
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let error = 0;
      const callback = transformCallback((value) => {
        unregisterCallback(error);
        resolve(value);
      }, true);
      error = transformCallback((value) => {
        unregisterCallback(callback);
        reject(value);
      }, true);
      send(command, callback, error, args);
    });
  }

  // --- events ----------------------------------------------------------------------------------------
  // target: none (every event of that name that reaches this page), a window label, or
  // { kind: "Any" } / { kind: "Window", label }.
  function listen(event, handler, options) {
    const target = options && options.target !== undefined ? options.target : { kind: "Any" };
    const number = transformCallback(handler, false);
    return invoke("plugin:event|listen", { event, target, handler: number }).then(
      (eventId) => () => {
        unregisterCallback(number);
        return invoke("plugin:event|unlisten", { event, eventId });
      },
      (e) => {
        unregisterCallback(number);
        throw e;
      }
    );
  }

  function once(event, handler, options) {
    let unlisten = null;
    let done = false;
    return listen(
      event,
      (data) => {
        if (done) return;
        done = true;
        if (unlisten) unlisten();
        handler(data);
      },
      options
    ).then((f) => {
      unlisten = f;
      if (done) f();
      return f;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  function emitTo(label, event, payload) {
    return invoke("plugin:event|emit_to", { target: label, event, payload });
  }

  // --- drag regions ------------------------------------------------------------------------------
  // An element with the attribute data-brivet-drag-region, or inside one, moves the window when
  // pressed with the primary button and toggles maximise on a double click.
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0) return;
      const element = e.target instanceof Element ? e.target : null;
      if (!element || !element.closest("[data-brivet-drag-region]")) return;
      e.preventDefault();
      const command =
        e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      invoke(command).catch(() => {});
    },
    true
  );

  const brivet = {
    invoke,
    listen,
    once,
    emit,
    emitTo,
    transformCallback,
    unregisterCallback,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: WINDOW_LABEL }),
      currentWebview: Object.freeze({ windowLabel: WINDOW_LABEL, label: WEBVIEW_LABEL }),
    }),
    // Used by the native side: runs a callback with an event or an answer.
    __run: runCallback,
    __answer: (id, text) => runCallback(id, parseBody(text)),
  };
  Object.defineProperty(brivet, "__forceFallback", {
    get: () => forceFallback,
    set: (value) => {
      forceFallback = !!value;
    },
  });
  // Which transport the next call takes: "scheme" or "messages".
  Object.defineProperty(brivet, "__transport", {
    get: () => (useMessages || forceFallback ? "messages" : "scheme"),
  });
  Object.freeze(brivet);
  Object.defineProperty(window, "__BRIVET__", {
    value: brivet,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
