/** A page shown inside the launcher's in-app browser. */
export interface InAppTarget {
  url: string;
  title: string;
  host: string;
}
