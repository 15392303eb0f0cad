// The "new canvas" form lives with the item forms.
import { createNameError, CreateCanvasForm } from './forms';

export const canvasNameError = (name: string): string | null => createNameError('canvas', name);
export { CreateCanvasForm };
