// Page interface of the desktop notifications.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:notification|${command}`, args);
  bridge.notification = {
    isPermissionGranted: () => call('is_permission_granted'),
    requestPermission: () => call('request_permission'),
    sendNotification: (options) =>
        call('notify', {options: typeof options === 'string' ? {title: options} : options}),
  };
})();
