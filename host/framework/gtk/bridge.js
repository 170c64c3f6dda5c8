// The bridge script: given to the top frame of the app's own page at document start. It holds
// the per-run token in its closure and gives the page window.__VL_IPC__ (invoke, event callbacks
// and their delivery). The host puts its settings in place of __VL_BRIDGE_CONFIG__: the page
// origins, the token and the two endpoints.
/* global __VL_BRIDGE_CONFIG__ */
(function (config) {
  var ORIGINS = config.origins;
  var here = location.protocol + "//" + location.host;
  if (window.top !== window || ORIGINS.indexOf(here) < 0 || window.__VL_IPC__) return;
  var token = config.token;
  var endpoint = config.endpoint;
  var partEndpoint = config.partEndpoint;
  var callbacks = new Map();
  var listeners = new Map();
  var nextId = 1;
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, function (v) {
      if (once) callbacks.delete(id);
      return fn(v);
    });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function rememberListener(event, eventId, handlerId) {
    listeners.set(event + "\u0000" + eventId, handlerId);
  }
  function listenerHandler(event, eventId) {
    var key = event + "\u0000" + eventId;
    var id = listeners.get(key);
    listeners.delete(key);
    return id;
  }
  // Large JSON answers come gzip-compressed where the page can undo that.
  var gunzip = typeof DecompressionStream === "function";
  var headers = { "Content-Type": "application/json", "X-Vl-Token": token };
  if (gunzip) headers["X-Vl-Accept"] = "gzip";
  function invoke(cmd, args) {
    if (args === undefined) args = {};
    return fetch(endpoint + encodeURIComponent(cmd), {
      method: "POST",
      headers: headers,
      body: JSON.stringify(args),
    }).then(function (res) {
      var kind = res.headers.get("X-Vl-Answer");
      if (kind === "error" || !res.ok) {
        return res.text().then(function (text) {
          throw text;
        });
      }
      if (kind === "json-gzip") {
        return new Response(res.body.pipeThrough(new DecompressionStream("gzip")))
          .text()
          .then(function (text) {
            return JSON.parse(text);
          });
      }
      if (kind === "binary") return res.arrayBuffer();
      if (kind === "parts") return res.json().then(readParts);
      return res.text().then(function (text) {
        return JSON.parse(text);
      });
    });
  }
  // A large binary answer comes in parts of a fixed size, each copied into place, so that its
  // cost grows with its size and no more. The host reads a part only when it is asked for, one
  // at a time, so it holds about one part of each answer; it lets the answer go after the last
  // part, or when the page tells it that a part failed.
  function readParts(desc) {
    var out = new Uint8Array(desc.size);
    var count = Math.ceil(desc.size / desc.part);
    function part(what) {
      return fetch(partEndpoint + desc.id + "/" + what, {
        method: "POST",
        headers: { "X-Vl-Token": token },
      });
    }
    function from(index) {
      if (index >= count) return Promise.resolve(out.buffer);
      return part(index)
        .then(function (res) {
          if (!res.ok) {
            return res.text().then(function (text) {
              throw text;
            });
          }
          return res.arrayBuffer();
        })
        .then(function (buf) {
          out.set(new Uint8Array(buf), index * desc.part);
          return from(index + 1);
        });
    }
    return from(0).catch(function (e) {
      part("drop").catch(function () {});
      throw e;
    });
  }
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var name = batch[i][0],
        payload = batch[i][1],
        targets = batch[i][2];
      for (var j = 0; j < targets.length; j++) {
        var cb = callbacks.get(targets[j][1]);
        if (!cb) continue;
        try {
          cb({ event: name, id: targets[j][0], payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }
  Object.defineProperty(window, "__VL_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      rememberListener: rememberListener,
      listenerHandler: listenerHandler,
      deliver: deliver,
    }),
  });
  // The page's standard alert is a native message box of the dialog plugin.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message) });
  };
})(__VL_BRIDGE_CONFIG__);
