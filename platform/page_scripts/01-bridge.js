// The page side of the command bridge, run at the start of every top-level page. It creates
// window.__KORVENWYLD__: calls to native commands, event listeners and the window's drag regions.
// Which page may call what is decided natively; nothing here grants anything, and nothing here is
// secret: calls go on to the bridge's own script in a script world that no page script can enter,
// over a channel object that only the two scripts hold.
(() => {
  // Captured before any page script runs, so that a page that replaces them later cannot change how
  // its own calls are written, sent and answered.
  const {apply, getOwnPropertyDescriptor, getPrototypeOf} = Reflect;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const subarray = Uint8Array.prototype.subarray;
  const fromCharCode = String.fromCharCode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const toBase64 = window.btoa;
  const NativePromise = Promise;
  const NativeError = Error;
  const NativeCustomEvent = CustomEvent;
  const NativeMouseEvent = MouseEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatchOn = EventTarget.prototype.dispatchEvent;
  const getterOf = (object, name) => {
    for (let holder = object; holder; holder = getPrototypeOf(holder)) {
      const own = getOwnPropertyDescriptor(holder, name);
      if (own) return own.get;
    }
  };
  const detailOf = getterOf(CustomEvent.prototype, 'detail');
  const errorMessageOf = (error) => (error instanceof NativeError ? error.message : String(error));

  // The channel: this script hands it to the bridge's world when the world's script is there,
  // whichever of the two WebKit runs first.
  const channel = new EventTarget();
  const announce = () => {
    const init = {__proto__: null, relatedTarget: channel};
    const event = new NativeMouseEvent('korvenwyld-bridge-channel', init);
    apply(dispatchOn, document, [event]);
  };
  const worldReady = () => {
    apply(removeListener, document, ['korvenwyld-bridge-ready', worldReady]);
    announce();
  };
  apply(addListener, document, ['korvenwyld-bridge-ready', worldReady]);
  announce();

  function base64Of(data) {
    const bytes = isView(data)
      ? new NativeUint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new NativeUint8Array(data);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return apply(toBase64, window, [binary]);
  }

  // One event carries every call to the world, since making one for each would cost more than the
  // rest of the call; a call made while it is being dispatched takes an event of its own.
  const callEvent = new NativeCustomEvent('call');
  const initCustomEvent = NativeCustomEvent.prototype.initCustomEvent;
  let callEventOut = false;
  function toWorld(detail) {
    if (callEventOut) {
      apply(dispatchOn, channel, [new NativeCustomEvent('call', {__proto__: null, detail})]);
      return;
    }
    callEventOut = true;
    try {
      apply(initCustomEvent, callEvent, ['call', false, false, detail]);
      apply(dispatchOn, channel, [callEvent]);
    } finally {
      callEventOut = false;
    }
  }

  // Calls waiting for their answer, by call id.
  const pending = {__proto__: null};
  let nextCall = 1;

  // Arguments travel as JSON text ("a"), bytes (an ArrayBuffer or a typed array) as Base64 ("b"), and
  // the answer comes back as JSON text or as the error's text.
  function send(cmd, args) {
    return new NativePromise((resolve, reject) => {
      if (typeof cmd !== 'string') throw 'invalid bridge call: `cmd` must be a string';
      let encoded;
      try {
        encoded = args instanceof NativeArrayBuffer || isView(args)
          ? 'b' + base64Of(args)
          : 'a' + stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        throw errorMessageOf(error);
      }
      const id = '' + nextCall++;
      pending[id] = {__proto__: null, resolve, reject};
      toWorld(id + '\n' + cmd + '\n' + encoded);
    });
  }

  apply(addListener, channel, ['answer', (answer) => {
    const detail = apply(detailOf, answer, []);
    const cut = apply(indexOf, detail, ['\n']);
    const id = apply(slice, detail, [0, cut]);
    const call = pending[id];
    if (!call) return;
    delete pending[id];
    const text = apply(slice, detail, [cut + 2]);
    if (detail[cut + 1] === 'r') call.resolve(parse(text));
    else call.reject(text);
  }]);

  let mockHandler = null;

  function invoke(cmd, args = {}) {
    if (mockHandler) {
      const handler = mockHandler;
      return Promise.resolve().then(() => handler(cmd, args));
    }
    return send(cmd, args);
  }

  const plugin = (service) => (command, args) => invoke(`plugin:${service}|${command}`, args);

  // Events: the native side knows which handler ids listen in this page and names them at each
  // delivery, which comes as the JSON text of [event, payload, ids].
  const listeners = {__proto__: null};
  let nextHandlerId = 1;

  apply(addListener, channel, ['event', (delivery) => {
    const message = parse(apply(detailOf, delivery, []));
    const event = message[0];
    const payload = message[1];
    const ids = message[2];
    for (let i = 0; i < ids.length; i++) {
      const entry = listeners[ids[i]];
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({event, payload});
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }]);

  // A page kept for going back comes back as a new commit, for which the program knows no listeners:
  // it names its own again.
  apply(addListener, window, ['pageshow', (shown) => {
    if (!shown.persisted) return;
    for (const id in listeners) {
      invoke('plugin:event|listen', {event: listeners[id].event, handler: +id}).catch(() => {});
    }
  }]);

  function unlisten(event, id) {
    delete listeners[id];
    return invoke('plugin:event|unlisten', {event, eventId: id});
  }

  async function listen(event, handler) {
    const id = nextHandlerId++;
    listeners[id] = {__proto__: null, event, handler};
    try {
      await invoke('plugin:event|listen', {event, handler: id});
    } catch (error) {
      delete listeners[id];
      throw error;
    }
    return () => unlisten(event, id);
  }

  const event = {
    listen,
    emit: (name, payload = null) => invoke('plugin:event|emit', {event: name, payload}),
    emitTo: (target, name, payload = null) => invoke('plugin:event|emit_to', {target, event: name, payload}),
  };

  const windowCall = plugin('window');
  const currentWindow = {
    startDragging: () => windowCall('start_dragging'),
    close: () => windowCall('close'),
    hide: () => windowCall('hide'),
    show: () => windowCall('show'),
    setFocus: () => windowCall('set_focus'),
    minimize: () => windowCall('minimize'),
    maximize: () => windowCall('maximize'),
    unmaximize: () => windowCall('unmaximize'),
    toggleMaximize: () => windowCall('toggle_maximize'),
    isVisible: () => windowCall('is_visible'),
    isMinimized: () => windowCall('is_minimized'),
    isMaximized: () => windowCall('is_maximized'),
    isFocused: () => windowCall('is_focused'),
    title: () => windowCall('title'),
    innerSize: () => windowCall('inner_size'),
    outerPosition: () => windowCall('outer_position'),
    scaleFactor: () => windowCall('scale_factor'),
  };

  const appCall = plugin('app');
  const pathCall = plugin('path');
  window.__KORVENWYLD__ = {
    app: {
      getVersion: () => appCall('version'),
      getName: () => appCall('name'),
      getIdentifier: () => appCall('identifier'),
    },
    core: {invoke},
    dpi: {
      toPhysical: (logical, scaleFactor) => Math.round(logical * scaleFactor),
      toLogical: (physical, scaleFactor) => physical / scaleFactor,
    },
    event,
    image: {
      size: (rid) => invoke('plugin:image|size', {rid}),
      rgba: (rid) => invoke('plugin:image|rgba', {rid}),
    },
    menu: {
      create: (options = {}) => invoke('plugin:menu|new', {options}),
    },
    // Lets a page's own tests answer its calls in place of the program.
    mocks: {
      mockIPC: (handler) => {
        mockHandler = handler;
      },
      clearMocks: () => {
        mockHandler = null;
      },
    },
    path: {
      join: (...paths) => pathCall('join', {paths}),
      dirname: (path) => pathCall('dirname', {path}),
      basename: (path, ext) => pathCall('basename', {path, ext}),
    },
    tray: {
      getById: (id) => invoke('plugin:tray|get_by_id', {id}),
    },
    webview: {
      getAllWebviews: () => invoke('plugin:webview|get_all_webviews'),
    },
    webviewWindow: {
      getCurrentWebviewWindow: () => currentWindow,
    },
    window: {
      getCurrentWindow: () => currentWindow,
    },
  };

  // Drag regions: a primary-button press on an element carrying the attribute (or inside one)
  // moves the window, a double click toggles maximize. Buttons and fields keep their presses.
  const dragAttribute = 'data-korvenwyld-drag-region';
  document.addEventListener('mousedown', (press) => {
    if (press.button !== 0 || !(press.target instanceof Element)) return;
    if (!press.target.closest(`[${dragAttribute}]`)) return;
    if (press.target.closest('button, input, select, textarea')) return;
    press.preventDefault();
    const command = press.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    windowCall(command).catch(() => {});
  });
})();
