import { useReplayOnChange } from './hooks';
import { highlightParts } from './search';

interface SettingTitleProps {
  title: string;
  query: string;
  highlightClass: string;
}

/** The title with every match of the search text marked; the mark's animation replays on each new search. */
export function SettingTitle({ title, query, highlightClass }: SettingTitleProps) {
  const marked = useReplayOnChange(query);
  return (
    <span className="queried">
      {highlightParts(title, query).map((part, index) =>
        part.match ? (
          <span key={index} className={marked ? highlightClass : undefined}>
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </span>
  );
}
