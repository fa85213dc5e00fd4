import { windowSizes } from './harness/launcher';
import { describeLook } from './harness/lookScenes';

describeLook(windowSizes[1]);
