// The page interface of Brivet Desktop: injected at document start into the top frame of the main
// and island windows, before the page's own scripts run. The native side fills in the invoke key
// and the labels. docs/page-interface.md describes what pages may call.
//
// The key must never reach the page's own scripts, whatever they do before or after this script
// runs: everything that holds it is an object without a prototype, built whole by a literal (so no
// setter, getter or toJSON of Object.prototype sees it), and the script reaches the outside only
// through functions taken here, at injection time, never through what the page can replace later.
(function () {
  "use strict";
  if (window.__BRIVET__) return;

  const KEY = __BRIVET_INVOKE_KEY__;
  const WINDOW_LABEL = __BRIVET_WINDOW_LABEL__;
  const WEBVIEW_LABEL = __BRIVET_WEBVIEW_LABEL__;

  // --- intrinsics, taken before any page script can replace them ---------------------------------
  const apply = Reflect.apply;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const PromiseConstructor = Promise;
  const promiseThen = Promise.prototype.then;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const encodeComponent = encodeURIComponent;
  const Uint8 = Uint8Array;
  const Uint32 = Uint32Array;
  const ArrayConstructor = Array;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const arrayBufferByteLength = getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const fetchFunction = window.fetch;
  const responseHeaders = getOwnPropertyDescriptor(Response.prototype, "headers").get;
  const headersGet = Headers.prototype.get;
  const responseText = Response.prototype.text;
  const cryptoObject = window.crypto;
  const getRandomValues = cryptoObject.getRandomValues;
  const messageHandler =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const postMessage = messageHandler ? messageHandler.postMessage : null;
  const addEventListener = EventTarget.prototype.addEventListener;
  const ElementConstructor = Element;
  const closest = Element.prototype.closest;
  const preventDefault = Event.prototype.preventDefault;

  const then = (promise, onValue, onError) => apply(promiseThen, promise, [onValue, onError]);

  // --- numbered callbacks ------------------------------------------------------------------------
  const callbacks = { __proto__: null };  // number -> { callback, once }

  // Registers `callback` under a fresh random 32-bit number and answers the number. A one-shot
  // callback (`once`) is forgotten when it has run.
  function transformCallback(callback, once) {
    const number = new Uint32(1);
    do {
      apply(getRandomValues, cryptoObject, [number]);
    } while (number[0] === 0 || callbacks[number[0]] !== undefined);
    callbacks[number[0]] = { __proto__: null, callback, once: !!once };
    return number[0];
  }

  function unregisterCallback(id) {
    delete callbacks[id];
  }

  function runCallback(id, data) {
    const entry = callbacks[id];
    if (entry === undefined) return;  // made by a page that has gone, or answered already
    if (entry.once) delete callbacks[id];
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
  // Each call is sent once, by one transport, and never again: a call that the native side may
  // have received and started must not run a second time. Which transport calls take is decided
  // once per page load, before the first call goes, by a probe that runs nothing: the "ipc" URI
  // scheme when the probe gets through, else the script-message handler "ipc". Calls made while
  // the probe is out wait for it. A scheme request that fails later (the page is leaving, for
  // instance) rejects its own call and sends the page's later calls by messages.
  // Setting __forceFallback sends every later call by messages (tests use it to reach that
  // transport).
  let transport = null;  // "scheme" or "messages"; null while the probe is out
  let forceFallback = false;
  const waiting = { __proto__: null };  // calls made while the probe is out, in order
  let waitingFirst = 0;
  let waitingEnd = 0;

  const LOST = "The call was cut off before its answer came.";
  const NO_BRIDGE = "the native bridge is not available";

  function isBytes(args) {
    if (isView(args) || isArray(args)) return true;
    try {
      apply(arrayBufferByteLength, args, []);
      return true;
    } catch (e) {
      return false;
    }
  }

  function bytesOf(args) {
    if (isView(args)) return new Uint8(args.buffer, args.byteOffset, args.byteLength);
    if (isArray(args)) return apply(arrayFrom, Uint8, [args]);
    return new Uint8(args);
  }

  // A call as both transports carry it: the name, its percent-encoded form, the two callback
  // numbers, and the arguments as JSON text or as bytes.
  function prepare(command, callback, error, args) {
    const name = toText(command);
    const encoded = encodeComponent(name);  // throws for a name that is not text (lone surrogates)
    if (isBytes(args)) {
      return { __proto__: null, name, encoded, callback, error, json: null, bytes: bytesOf(args) };
    }
    const json = stringify(args === undefined ? {} : args);
    return { __proto__: null, name, encoded, callback, error, json: json === undefined ? "null" : json, bytes: null };
  }

  function sendMessage(call) {
    if (!postMessage) {
      runCallback(call.error, NO_BRIDGE);
      return;
    }
    // The key comes first, so that the native side can check it before it reads the rest.
    const message =
      call.bytes === null
        ? { __proto__: null, key: KEY, cmd: call.name, callback: call.callback, error: call.error, payload: call.json }
        : { __proto__: null, key: KEY, cmd: call.name, callback: call.callback, error: call.error,
            bytes: apply(arrayFrom, ArrayConstructor, [call.bytes]) };
    apply(postMessage, messageHandler, [stringify(message)]);
  }

  function sendFetch(call) {
    const bytes = call.bytes !== null;
    const init = {
      __proto__: null,
      method: "POST",
      body: bytes ? call.bytes : call.json,
      headers: {
        __proto__: null,
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        "Brivet-Callback": toText(call.callback),
        "Brivet-Error": toText(call.error),
        "Brivet-Invoke-Key": KEY,
      },
    };
    then(
      apply(fetchFunction, window, ["ipc://localhost/" + call.encoded, init]),
      (response) => {
        const status = apply(headersGet, apply(responseHeaders, response, []), ["Brivet-Invoke-Status"]);
        then(apply(responseText, response, []), (text) =>
          runCallback(status === "ok" ? call.callback : call.error, parseBody(text)),
          () => runCallback(call.error, LOST));
      },
      () => {
        if (transport === "scheme") transport = "messages";
        runCallback(call.error, LOST);
      }
    );
  }

  function send(call) {
    if (forceFallback || transport === "messages") {
      sendMessage(call);
    } else if (transport === "scheme") {
      sendFetch(call);
    } else {
      waiting[waitingEnd++] = call;
    }
  }

  function decide(chosen) {
    transport = chosen;
    while (waitingFirst < waitingEnd) {
      const call = waiting[waitingFirst];
      delete waiting[waitingFirst++];
      send(call);
    }
  }

  then(
    apply(fetchFunction, window, [
      "ipc://localhost/",
      {
        __proto__: null,
        method: "POST",
        body: "",
        headers: { __proto__: null, "Brivet-Probe": "1", "Brivet-Invoke-Key": KEY },
      },
    ]),
    (response) => {
      const status = apply(headersGet, apply(responseHeaders, response, []), ["Brivet-Invoke-Status"]);
      decide(status === "ok" ? "scheme" : "messages");
    },
    () => decide("messages")
  );

  // Calls a command; resolves with its answer, or rejects with its error (mostly a message).
  function invoke(command, args) {
    return new PromiseConstructor((resolve, reject) => {
      let error = 0;
      const callback = transformCallback((value) => {
        unregisterCallback(error);
        resolve(value);
      }, true);
      error = transformCallback((value) => {
        unregisterCallback(callback);
        reject(value);
      }, true);
      let call;
      try {
        call = prepare(command, callback, error, args);
      } catch (e) {
        unregisterCallback(callback);
        unregisterCallback(error);
        throw e;
      }
      send(call);
    });
  }

  // --- events ----------------------------------------------------------------------------------------
  // target: none (every event of that name that reaches this page), a window label, or
  // { kind: "Any" } / { kind: "Window", label }.
  function listen(event, handler, options) {
    const target = options && options.target !== undefined ? options.target : { __proto__: null, kind: "Any" };
    const number = transformCallback(handler, false);
    return then(
      invoke("plugin:event|listen", { __proto__: null, event, target, handler: number }),
      (eventId) => () => {
        unregisterCallback(number);
        return invoke("plugin:event|unlisten", { __proto__: null, event, eventId });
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
    return then(
      listen(
        event,
        (data) => {
          if (done) return;
          done = true;
          if (unlisten) unlisten();
          handler(data);
        },
        options
      ),
      (f) => {
        unlisten = f;
        if (done) f();
        return f;
      }
    );
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { __proto__: null, event, payload });
  }

  function emitTo(label, event, payload) {
    return invoke("plugin:event|emit_to", { __proto__: null, target: label, event, payload });
  }

  // --- drag regions ------------------------------------------------------------------------------
  // An element with the attribute data-brivet-drag-region, or inside one, moves the window when
  // pressed with the primary button and toggles maximise on a double click.
  apply(addEventListener, document, [
    "mousedown",
    (e) => {
      if (e.button !== 0) return;
      const element = e.target instanceof ElementConstructor ? e.target : null;
      if (!element || !apply(closest, element, ["[data-brivet-drag-region]"])) return;
      apply(preventDefault, e, []);
      const command =
        e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      then(invoke(command), undefined, () => {});
    },
    true,
  ]);

  const brivet = {
    invoke,
    listen,
    once,
    emit,
    emitTo,
    transformCallback,
    unregisterCallback,
    metadata: freeze({
      currentWindow: freeze({ label: WINDOW_LABEL }),
      currentWebview: freeze({ windowLabel: WINDOW_LABEL, label: WEBVIEW_LABEL }),
    }),
    // Used by the native side: runs a callback with an event or an answer.
    __run: runCallback,
    __answer: (id, text) => runCallback(id, parseBody(text)),
  };
  defineProperty(brivet, "__forceFallback", {
    __proto__: null,
    get: () => forceFallback,
    set: (value) => {
      forceFallback = !!value;
    },
  });
  // Which transport the next call takes: "scheme", "messages", or "pending" while the probe is out.
  defineProperty(brivet, "__transport", {
    __proto__: null,
    get: () => (forceFallback ? "messages" : transport === null ? "pending" : transport),
  });
  freeze(brivet);
  defineProperty(window, "__BRIVET__", {
    __proto__: null,
    value: brivet,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
