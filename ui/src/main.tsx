import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { AppRoot } from './core/shell/AppRoot';
import { startApp } from './core/shell/startup';
import { createAppStore } from './core/store';
import './styles/fonts.css';
import './styles/index.css';
import './styles/catalog.css';

const store = createAppStore();
const app = startApp(store);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Provider store={store}>
      <AppRoot onTokens={app.signIn} />
    </Provider>
  </StrictMode>,
);
