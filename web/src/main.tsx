import './i18n/setup';
import './theme/base.css';
import './theme/news-content.css';
import './theme/components.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherRoot } from './app/LauncherRoot';
import { isToastView } from './app/viewChoice';

// The toast popup's view comes with the toast window; until then that address renders nothing.
const view = isToastView(window.location.href) ? null : <LauncherRoot />;

createRoot(document.getElementById('root')!).render(<StrictMode>{view}</StrictMode>);
