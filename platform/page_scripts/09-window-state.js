// Page interface of the window-state persistence.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:window-state|${command}`, args);
  bridge.windowState = {
    saveWindowState: (flags) => call('save_window_state', {flags}),
    restoreState: (label, flags) => call('restore_state', {label, flags}),
    filename: () => call('filename'),
  };
})();
