import { LoadingInterstitial } from '../LoadingInterstitial';
import { useCommon } from '../store';
import { pageComponents } from './pages';

function PagePlaceholder({ page }: { page: string }) {
  return (
    <div className="page-placeholder" data-page={page}>
      Раздел в разработке
    </div>
  );
}

/**
 * Shows exactly one page for `currentPage`. Every navigation passes through
 * "loading", which unmounts the page, so the target is always mounted anew.
 */
export function PageSwitch() {
  const page = useCommon('currentPage');
  if (page === 'loading') return <LoadingInterstitial />;
  const Page = pageComponents[page];
  return Page ? <Page /> : <PagePlaceholder page={page} />;
}
