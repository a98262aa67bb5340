export function readIconList(uiDir: string): string[];
export function findIconUses(uiDir: string): { uses: { name: string; file: string }[]; raw: string[] };
export function checkIcons(uiDir: string): string[];
