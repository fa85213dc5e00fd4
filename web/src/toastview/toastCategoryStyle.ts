import { BellRing, Coins, Gem, Gift, Swords, type LucideIcon } from 'lucide-react';

export interface ToastCategoryStyle {
  icon: LucideIcon;
  bar: string;
  glow: string;
  iconBackground: string;
  iconColor: string;
  dot: string;
  eyebrow: string;
}

const styles: Readonly<Record<string, ToastCategoryStyle>> = {
  pvp_starting: {
    icon: Swords,
    bar: '#fb7185',
    glow: '#f43f5e',
    iconBackground: 'rgb(251 113 133 / 0.15)',
    iconColor: '#fda4af',
    dot: '#fb7185',
    eyebrow: '#fda4af',
  },
  auction_sold: {
    icon: Coins,
    bar: '#fbbf24',
    glow: '#f59e0b',
    iconBackground: 'rgb(251 191 36 / 0.15)',
    iconColor: '#fcd34d',
    dot: '#fbbf24',
    eyebrow: '#fcd34d',
  },
  wyrm_tribute: {
    icon: Gem,
    bar: '#34d399',
    glow: '#10b981',
    iconBackground: 'rgb(52 211 153 / 0.15)',
    iconColor: '#6ee7b7',
    dot: '#34d399',
    eyebrow: '#6ee7b7',
  },
  lottery_win: {
    icon: Gift,
    bar: '#e879f9',
    glow: '#d946ef',
    iconBackground: 'rgb(232 121 249 / 0.15)',
    iconColor: '#f0abfc',
    dot: '#e879f9',
    eyebrow: '#f0abfc',
  },
};

const defaultStyle: ToastCategoryStyle = {
  icon: BellRing,
  bar: '#9559d8',
  glow: '#844acb',
  iconBackground: 'rgb(149 89 216 / 0.18)',
  iconColor: '#ddd6fe',
  dot: '#9559d8',
  eyebrow: '#c4b5fd',
};

/** The icon and colours of a toast's category; any other category, or none, takes the accent. */
export function toastCategoryStyle(category: string | null | undefined): ToastCategoryStyle {
  return (category && Object.hasOwn(styles, category) && styles[category]) || defaultStyle;
}
