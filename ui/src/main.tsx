import './app/boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { Provider } from 'react-redux';
import { AppRoot } from './app/AppRoot';
import { startApp } from './app/startup';
import { createAppStore } from './app/store';
import './styles/fonts.css';
import './styles/index.css';
import './styles/catalog.css';

const app = startApp(createAppStore());
const root = createRoot(document.getElementById('root')!);

// Rendered at once, in this task, once the page knows whom to show: a
// signed-in start goes straight to its home page, without a frame between.
void app.firstScreen.then(() =>
  flushSync(() =>
    root.render(
      <StrictMode>
        <Provider store={app.store}>
          <AppRoot app={app} />
        </Provider>
      </StrictMode>,
    ),
  ),
);
