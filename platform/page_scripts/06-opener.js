// Page interface of the link opener.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:opener|${command}`, args);
  bridge.opener = {
    openUrl: (url, openWith) => call('open_url', {url, with: openWith}),
    openPath: (path, openWith) => call('open_path', {path, with: openWith}),
    revealItemInDir: (path) => call('reveal_item_in_dir', {path}),
  };
})();
