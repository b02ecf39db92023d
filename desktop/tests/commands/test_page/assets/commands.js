// Calls every shell command and the keyring channel the way the page does, then posts what came back
// to the stand-in backend, whose address backend_origin gives. The plan (phase, paths, key) comes
// from the same place.
const shell = window.__nembrelShell;
const log = document.getElementById('log');
const results = [];

function show(name, outcome, value) {
  const item = document.createElement('li');
  item.dataset.outcome = outcome;
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  item.textContent = `${name}: ${outcome} ${text.length > 160 ? text.slice(0, 160) + '…' : text}`;
  log.appendChild(item);
}

async function call(name, run) {
  const started = performance.now();
  try {
    const value = await run();
    results.push({ name, resolved: value === undefined ? null : value, ms: performance.now() - started });
    show(name, 'resolved', value === undefined ? null : value);
  } catch (error) {
    results.push({ name, rejected: error, ms: performance.now() - started });
    show(name, 'rejected', String(error));
  }
}

const invoke = (command, args) => shell.invoke(command, args);

async function phaseOne(plan) {
  const p = plan.paths;
  await call('unknown command', () => invoke('no_such_command', {}));
  await call('opener facility command', () => invoke('plugin:opener|open_url', { url: plan.download }));
  await call('details two', () => invoke('media_file_details', { paths: [p.b, p.a] }));
  await call('details empty', () => invoke('media_file_details', { paths: [] }));
  await call('details folder', () => invoke('media_file_details', { paths: [p.a, p.folder, p.b] }));
  await call('details link', () => invoke('media_file_details', { paths: [p.clip] }));
  await call('details missing argument', () => invoke('media_file_details', {}));
  await call('details wrong type', () => invoke('media_file_details', { paths: p.a }));
  await call('details ten thousand', async () => (await invoke('media_file_details', {
    paths: new Array(10000).fill(p.a),
  })).length);
  await call('details many', async () => {
    const answer = await invoke('media_file_details', { paths: new Array(100000).fill(p.a) });
    return { count: answer.length, first: answer[0], last: answer[answer.length - 1] };
  });
  await call('url allowed', () => invoke('open_external_url', { url: plan.download }));
  await call('url trailing slash', () => invoke('open_external_url', { url: plan.download + '/' }));
  await call('url other case', () => invoke('open_external_url', { url: plan.download.toUpperCase() }));
  await call('url blank', () => invoke('open_external_url', { url: ' ' + plan.download }));
  await call('url wrong type', () => invoke('open_external_url', { url: 5 }));
  await call('open txt', () => invoke('open_output_file', { path: p.talk }));
  await call('open bin link', () => invoke('open_output_file', { path: p.result }));
  await call('open gone', () => invoke('open_output_file', { path: 'gone.txt' }));
  await call('reveal mp3', () => invoke('reveal_output_file', { path: p.latest }));
  await call('reveal folder', () => invoke('reveal_output_file', { path: p.folder }));
  await call('updates twice', () =>
    Promise.all([invoke('check_for_update', {}), invoke('check_for_update', {})]));
  await call('keyring first load', () => shell.keyring.load());
  await call('keyring store', () => shell.keyring.store(plan.key));
  await call('keyring load after store', async () => (await shell.keyring.load()) === plan.key);
}

async function phaseTwo(plan) {
  await call('keyring load after restart', async () => (await shell.keyring.load()) === plan.key);
  await call('keyring clear', () => shell.keyring.clear());
  await call('keyring load after clear', () => shell.keyring.load());
}

// The key goes to the keyring and the page reports at once, without its answer: the test closes the
// window while the write may still be on its way.
function phaseClose(plan) {
  shell.keyring.store(plan.key).catch(() => undefined);
  results.push({ name: 'keyring store sent', resolved: null });
}

async function main() {
  await call('backend origin', () => invoke('backend_origin', {}));
  await call('backend origin again', () => invoke('backend_origin', {}));
  const origin = results[0].resolved;
  const plan = await (await fetch(`${origin}/plan`)).json();
  if (plan.phase === 1) await phaseOne(plan);
  else if (plan.phase === 'close') phaseClose(plan);
  else await phaseTwo(plan);
  await fetch(`${origin}/report`, { method: 'POST', body: JSON.stringify(results) });
  document.getElementById('status').textContent = `Phase ${plan.phase}: ${results.length} calls answered`;
}

main().catch((error) => {
  document.getElementById('status').textContent = `The check broke off: ${error}`;
});
