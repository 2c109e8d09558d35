export function serveMotionPage(): Promise<{ url: string; close: () => Promise<void> }>;
