// Page interface of the global hotkeys.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:global-shortcut|${command}`, args);
  bridge.globalShortcut = {
    register: (shortcut) => call('register', {shortcuts: [shortcut]}),
    unregister: (shortcut) => call('unregister', {shortcuts: [shortcut]}),
    isRegistered: (shortcut) => call('is_registered', {shortcut}),
    unregisterAll: () => call('unregister_all'),
  };
})();
