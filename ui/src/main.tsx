import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { AppRoot } from './app/AppRoot';
import { startApp } from './app/startup';
import { createAppStore } from './app/store';
import './styles/fonts.css';
import './styles/index.css';
import './styles/catalog.css';

const app = startApp(createAppStore());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Provider store={app.store}>
      <AppRoot app={app} />
    </Provider>
  </StrictMode>,
);
