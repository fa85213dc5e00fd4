// The six brand pictures, at the sizes and colour types the page expects. Each is drawn as SVG
// from code (art/) and rendered at build time; the backgrounds are composed for the play card,
// which shows the top of a picture across its width. The card is never wider than 1,112 px, so
// it shows the two 4914-px pictures at less than half their size even on a double-density
// screen: those are rendered at half size and written with every pixel doubled, which looks the
// same there and makes them half as large and twice as fast to build.
import { createRequire } from 'node:module';
import { crystal, logo } from './art/emblems.mjs';
import { catacombs, dusk, forestNight, smiths } from './art/scenes.mjs';

const require = createRequire(import.meta.url);

/** The display face, which the logo's wordmark is set in. */
export const displayFont = require.resolve('@expo-google-fonts/suez-one/400Regular/SuezOne_400Regular.ttf');

export const brandPictures = [
  { file: 'LogoFull.png', width: 416, height: 289, alpha: true, draw: logo },
  { file: 'Brimvale-Crystal.png', width: 1024, height: 1024, alpha: true, draw: (w) => crystal(w) },
  { file: 'LoginBanana.png', width: 2752, height: 1536, alpha: false, draw: dusk },
  { file: 'City_Blacksmith.png', width: 4914, height: 3072, alpha: false, draw: smiths, repeat: 2 },
  { file: 'Forest_PvP.png', width: 4914, height: 3072, alpha: false, draw: forestNight, repeat: 2 },
  { file: 'Catacomb_PvP.png', width: 2048, height: 1284, alpha: true, draw: catacombs },
];
