import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './styles.css';
function MainScreen() {
  return <main className="app-shell" />;
}

const rootElement = document.getElementById('root');
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <MainScreen />
    </StrictMode>,
  );
}
