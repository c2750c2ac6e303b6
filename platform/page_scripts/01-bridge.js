// The page side of the command bridge, run at the start of every top-level page. It creates
// window.__KORVENWYLD__: calls to native commands, event listeners and the window's drag regions.
// Which page may call what is decided natively; nothing here grants anything.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.korvenwyld;
  if (!channel) return;

  // Handed in natively for this run; it stays inside this closure, so frames that the page embeds
  // cannot make calls.
  const callKey = '__KORVENWYLD_CALL_KEY__';
  const post = channel.postMessage.bind(channel);

  // Captured before any page script runs, so that a page cannot change how calls are written.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);

  function base64Of(data) {
    const bytes =
        isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return toBase64(binary);
  }

  // Arguments travel as JSON text, bytes (an ArrayBuffer or a typed array) as Base64, and the answer
  // comes back as JSON text.
  async function send(cmd, args) {
    let answer;
    try {
      const message = {key: callKey, cmd};
      if (args instanceof ArrayBuffer || isView(args)) {
        message.bytes = base64Of(args);
      } else {
        message.args = stringify(args === undefined || args === null ? {} : args);
      }
      answer = await post(message);
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    return typeof answer === 'string' ? parse(answer) : null;
  }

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
  // delivery.
  const listeners = new Map();
  let nextHandlerId = 1;

  function dispatch(event, payload, ids) {
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({event, payload});
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }
  Object.defineProperty(window, '__KORVENWYLD_DISPATCH__', {value: dispatch});

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', {event, eventId: id});
  }

  async function listen(event, handler) {
    const id = nextHandlerId++;
    listeners.set(id, {event, handler});
    try {
      await invoke('plugin:event|listen', {event, handler: id});
    } catch (error) {
      listeners.delete(id);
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
