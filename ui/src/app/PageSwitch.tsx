import { LoadingInterstitial } from '../core/LoadingInterstitial';
import { selectCurrentPage, useCommon } from '../core/store';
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
  if (page === 'loading') return <LoadingInterstitial />;
  const Page = pageComponents[page] as (typeof pageComponents)[ShownPage] | undefined;
  return Page ? <Page {...props} /> : <PagePlaceholder page={page} />;
}
