import { LoadingInterstitial } from '../core/LoadingInterstitial';
import { selectCurrentPage, selectCurrentPageLoading, useCommon } from '../core/store';
import { pageComponents, type PageComponentProps, type ShownPage } from './pages';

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
export function PageSwitch(props: PageComponentProps) {
  const page = useCommon(selectCurrentPage);
  const requested = useCommon(selectCurrentPageLoading);
  // The interstitial notes its target when it appears; a request for
  // another page while it waits gives a fresh one, so the user's last
  // choice is what opens.
  if (page === 'loading') return <LoadingInterstitial key={requested} />;
  const Page = pageComponents[page] as (typeof pageComponents)[ShownPage] | undefined;
  return Page ? <Page {...props} /> : <PagePlaceholder page={page} />;
}
