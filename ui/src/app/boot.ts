import { restoreHandedOverValues } from '../core/persistence';
import { prefetchToken } from '../core/session';

// Evaluated before the rest of the start script, so that the host opens the
// stored session's token while the script is still being evaluated.
if (restoreHandedOverValues()) prefetchToken('refresh');
