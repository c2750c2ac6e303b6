// Page interface of the process control.
(() => {
  const bridge = window.__KORVENWYLD__;
  if (!bridge) return;
  const call = (command, args) => bridge.core.invoke(`plugin:process|${command}`, args);
  bridge.process = {
    exit: (code = 0) => call('exit', {code}),
    relaunch: () => call('restart'),
  };
})();
