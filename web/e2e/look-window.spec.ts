import { describeLook, windowSizes } from './harness/lookScenes';

describeLook(windowSizes().window);
