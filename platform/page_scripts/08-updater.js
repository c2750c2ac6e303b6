// Page interface of the updater.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:updater|${command}`, args);
  bridge.updater = {
    check: () => call('check'),
    download: () => call('download'),
    install: () => call('install'),
    downloadAndInstall: () => call('download_and_install'),
  };
})();
