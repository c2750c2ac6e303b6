// Page interface of the login item.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:autostart|${command}`, args);
  bridge.autostart = {
    enable: () => call('enable'),
    disable: () => call('disable'),
    isEnabled: () => call('is_enabled'),
  };
})();
