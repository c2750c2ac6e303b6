// Page interface of the message, open and save dialogs.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:dialog|${command}`, args);
  const message = (text, options = {}) => call('message', {message: text, ...options});
  bridge.dialog = {
    message,
    ask: (text, options = {}) => message(text, {...options, buttons: 'YesNo'}),
    confirm: (text, options = {}) => message(text, {...options, buttons: 'OkCancel'}),
    open: (options = {}) => call('open', {options}),
    save: (options = {}) => call('save', {options}),
  };
})();
