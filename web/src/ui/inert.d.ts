import 'react';

declare module 'react' {
  interface HTMLAttributes<T> {
    /**
     * React 18 does not know this attribute: it passes it on only as a string, so `""` sets it and
     * `undefined` leaves it out (a boolean would be dropped with a warning).
     */
    inert?: '' | undefined;
  }
}
