-- Demo data: two versions of an aircraft list that differ in a few rows.
drop table if exists table1;
drop table if exists table2;

create table table1 (
  aircraft_code char(3) primary key,
  model         varchar(50),
  range_km      integer,
  seats         integer,
  cruise_speed  real,
  in_service    date,
  notes         text
);

create table table2 (
  aircraft_code char(3) primary key,
  model         varchar(50),
  range_km      integer,
  seats         integer,
  cruise_speed  real,
  in_service    date,
  notes         text
);

insert into table1 values
  ('319', 'Airbus A319-100',      6700, 116, 830.0, '2009-03-15', 'Короткие и средние линии'),
  ('320', 'Airbus A320-200',      5700, 140, 840.0, '2008-11-02', NULL),
  ('321', 'Airbus A321-200',      5600, 170, 840.0, '2011-06-20', NULL),
  ('733', 'Boeing 737-300',       4200, 130, 800.0, '1998-04-01', 'Выводится из парка'),
  ('763', 'Boeing 767-300',       7900, 222, 850.0, '2002-09-30', NULL),
  ('773', 'Boeing 777-300',      11100, 402, 905.0, '2013-01-12', 'Дальнемагистральный'),
  ('CN1', 'Cessna 208 Caravan',    1200,  12, 340.0, NULL,         'Местные линии'),
  ('CR2', 'Bombardier CRJ-200',    2700,  50, 785.5, '2010-07-07', NULL),
  ('SU9', 'Сухой Суперджет-100',   3000,  97, 830.0, '2012-02-28', 'Региональный самолёт');

insert into table2 values
  ('319', 'Airbus A319-100',      6700, 116, 830.0, '2009-03-15', 'Короткие и средние линии'),
  ('320', 'Airbus A320-200',      5800, 140, 840.0, '2008-11-02', NULL),
  ('321', 'Airbus A321-200',      5600, 170, 840.0, '2011-06-20', 'Новая компоновка салона'),
  ('763', 'Boeing 767-300',       7900, 222, 850.0, '2002-09-30', NULL),
  ('773', 'Boeing 777-300ER',    11100, 402, 905.0, '2013-01-12', 'Дальнемагистральный'),
  ('CN1', 'Cessna 208 Caravan',    1200,  12, 340.0, NULL,         'Местные линии'),
  ('CR2', 'Bombardier CRJ-200',    2700,  50, NULL,  '2010-07-07', NULL),
  ('E90', 'Embraer E190',          4500, 100, 829.0, '2019-05-18', NULL),
  ('SU9', 'Сухой Суперджет-100',   3000,  98, 830.0, '2012-02-28', 'Региональный самолёт');
