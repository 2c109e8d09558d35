export function serveMotionPage(root?: string): Promise<{ url: string; close: () => Promise<void> }>;
