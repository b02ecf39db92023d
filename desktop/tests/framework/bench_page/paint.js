// Draws a few hundred rows, then tells the host when the frame after the load has been painted.
const rows = document.getElementById('rows');
for (let i = 0; i < 300; i += 1) {
  const row = document.createElement('li');
  row.textContent = `Row ${i}: a line of text for the first paint`;
  rows.append(row);
}
function painted() {
  if (window.__nembrelShell) window.__nembrelShell.invoke('painted');
  else window.webkit.messageHandlers.painted.postMessage('painted');
}
window.addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(painted)));
