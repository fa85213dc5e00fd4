// Where the launcher's outside sites live. These are deployment values fixed when the page is built:
// a release build sets VITE_BRIMVALE_*_HOST in the environment of `npm run build`; the defaults match
// the build configuration's default service base. Each is a lower-case host name without scheme,
// port or path.

const env = import.meta.env;

/** Host of the default launcher, news and chat service base; relative links resolve onto it. */
export const apiHost: string = env.VITE_BRIMVALE_API_HOST || 'services.brimvale.invalid';
/** The wiki, shown inside the launcher. */
export const wikiHost: string = env.VITE_BRIMVALE_WIKI_HOST || 'wiki.brimvale.invalid';
/** The armory, shown inside the launcher. */
export const armoryHost: string = env.VITE_BRIMVALE_ARMORY_HOST || 'armory.brimvale.invalid';
/** The web application, opened in the default browser. */
export const webAppHost: string = env.VITE_BRIMVALE_WEB_APP_HOST || 'app.brimvale.invalid';
