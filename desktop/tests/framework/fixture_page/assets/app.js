// Exercises the shell's script interface from inside the framework's web view and reports every
// outcome to the test program through the application command "report".
const shell = window.__fixtureShell;
const role = new URLSearchParams(window.location.search).get('role') || 'main';

function show(name, ok, detail) {
  const item = document.createElement('li');
  item.className = ok ? 'pass' : 'fail';
  item.textContent = `${name}: ${detail}`;
  document.getElementById('log').append(item);
}

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: typeof error === 'string' ? error : `non-string ${String(error)}` };
  }
}

// Checks whose right answer is a rejection; the page shows each outcome green when it is the expected kind.
const expectedRejections = new Set([
  'handler failure', 'unknown command', 'allowed without handler', 'refused dialog save', 'refused opener',
  'refused set_title', 'malformed args', 'malformed command', 'missing argument', 'other refused listen',
  'other refused keyring', 'dialog bad filters', 'dialog destroyed',
]);

async function report(name, result) {
  show(name, ('rejected' in result) === expectedRejections.has(name), JSON.stringify(result));
  await shell.invoke('report', { name, result });
}

// A frame of another origin (the test's own HTTP server) tries the channel directly; whatever it gets
// comes back by postMessage.
function foreignFrameAttempt() {
  return new Promise((resolve) => {
    window.addEventListener('message', (event) => resolve(event.data), { once: true });
    setTimeout(() => resolve({ timeout: true }), 5000);
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = new URLSearchParams(window.location.search).get('frame');
    document.body.append(frame);
  });
}

// A name whose bytes are not UTF-8 arrives with one lone surrogate per such byte, which no JSON parser
// of the shell takes back: the report gives those bytes in hexadecimal and the name as shown.
function pathReport(path) {
  if (!/\p{Surrogate}/u.test(path)) return path;
  const bytes = [...path].filter((c) => /\p{Surrogate}/u.test(c)).map((c) => (c.charCodeAt(0) - 0xdc00).toString(16));
  return { shown: path.replace(/\p{Surrogate}/gu, '\ufffd'), bytes };
}

async function mainChecks() {
  await report('handler', await outcome(shell.invoke('echo', { text: 'hello' })));
  await report('worker answer', await outcome(shell.invoke('echo_from_worker', { text: 'from a worker' })));
  await report('handler failure', await outcome(shell.invoke('fail_plainly')));
  await report('unknown command', await outcome(shell.invoke('no_such_command')));
  await report('allowed without handler', await outcome(shell.invoke('plugin:app|version')));
  await report('refused dialog save', await outcome(shell.invoke('plugin:dialog|save', {})));
  await report('refused opener', await outcome(shell.invoke('plugin:opener|open_url', { url: 'https://x.example' })));
  await report('refused set_title', await outcome(shell.invoke('plugin:window|set_title', { value: 'x' })));
  await report('malformed args', await outcome(shell.invoke('echo', 5)));
  await report('malformed command', await outcome(shell.invoke('', {})));
  await report('missing argument', await outcome(shell.invoke('echo', {})));
  const page = await fetch('/');
  await report('csp', { resolved: page.headers.get('content-security-policy') });
  const script = await fetch('/assets/app.js');
  await report('script csp', { resolved: script.headers.get('content-security-policy') });
  await report('foreign frame', { resolved: await foreignFrameAttempt() });
  await report('keyring store', await outcome(shell.keyring.store('sk-test-secret')));
  await report('keyring load', await outcome(shell.keyring.load()));
  await report('keyring clear', await outcome(shell.keyring.clear()));
  await report('keyring load after clear', await outcome(shell.keyring.load()));

  let overs = 0;
  let enters = 0;
  const unlisten = await shell.listen('drag-drop:drop', (event) => {
    document.getElementById('status').textContent = `Dropped ${event.payload.paths.join(', ')}`;
    // The dialogs wait a moment, so the driver's screenshot shows the page with its drop.
    report('drop', { resolved: { ...event.payload, paths: event.payload.paths.map(pathReport), overs } })
      .then(() => setTimeout(dialogChecks, 3000));
  });
  await shell.listen('drag-drop:enter', (event) => {
    enters += 1;
    report(`enter ${enters}`, { resolved: { ...event.payload, paths: event.payload.paths.map(pathReport) } });
  });
  await shell.listen('drag-drop:over', () => {
    overs += 1;
  });
  await shell.listen('drag-drop:leave', (event) => report('leave', { resolved: { payload: event.payload, overs } }));
  await report('listening', { resolved: typeof unlisten });
  document.getElementById('status').textContent = 'Drop a file here';
}

// After the drop the native file dialog opens three times: the driver picks a file in the first and cancels
// the second; the third never opens, its options are not well formed.
async function dialogChecks() {
  const options = {
    multiple: true,
    directory: false,
    filters: [{ name: 'Audio and video', extensions: ['mp3', 'wav'] }],
  };
  await report('dialog chosen', await outcome(shell.invoke('plugin:dialog|open', { options })));
  await report('dialog cancelled', await outcome(shell.invoke('plugin:dialog|open', { options })));
  await report('dialog bad filters', await outcome(shell.invoke('plugin:dialog|open', { options: { filters: 'x' } })));
  const unanswered = outcome(shell.invoke('plugin:dialog|open', { options }));
  await shell.invoke('destroy_dialogs');
  await report('dialog destroyed', await unanswered);
  await report('other window destroyed', await outcome(shell.invoke('destroy_window', { label: 'other' })));
}

async function otherWindowChecks() {
  await report('other handler', await outcome(shell.invoke('echo', { text: 'aux' })));
  await report('other refused listen', await outcome(shell.listen('drag-drop:drop', () => {})));
  await report('other refused keyring', await outcome(shell.keyring.load()));
}

(role === 'main' ? mainChecks() : otherWindowChecks()).then(
  () => shell.invoke('report', { name: `${role} done`, result: { resolved: true } }),
  (error) => shell.invoke('report', { name: `${role} broke`, result: { rejected: String(error) } }),
);
