import './i18n/setup';
import './theme/base.css';
import './theme/news-content.css';
import './theme/components.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherRoot } from './app/LauncherRoot';
import { isToastView } from './app/viewChoice';
import { ToastView } from './toastview/ToastView';

const view = isToastView(window.location.href) ? <ToastView /> : <LauncherRoot />;

createRoot(document.getElementById('root')!).render(<StrictMode>{view}</StrictMode>);
