import { CircleCheck, CircleX, TriangleAlert } from 'lucide-react';
import type { VerifyTone } from './drawerText';

const icons = { ok: CircleCheck, warn: TriangleAlert, error: CircleX };

export function VerifyResultNotice({ tone, message }: { tone: VerifyTone; message: string }) {
  const Icon = icons[tone];
  return (
    <div className={`verify-notice verify-notice--${tone}`} role="status" aria-live="polite" data-tone={tone}>
      <Icon size={15} className="verify-notice__icon" aria-hidden />
      <span>{message}</span>
    </div>
  );
}
