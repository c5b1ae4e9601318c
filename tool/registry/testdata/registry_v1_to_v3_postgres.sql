--
-- PostgreSQL database dump
--

\restrict 5PWlo1qjDvuWqxKOx8yesIHmpBVMpqQbRDpQAUXTEOzgGrJpaBDLhZU2pkfGSNj

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: devices_counted_delete(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_delete() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: devices_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, 1 AS delta FROM new_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: devices_counted_update(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_update() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: events_append_only(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.events_append_only() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN RAISE EXCEPTION 'events are append-only'; END $$;


--
-- Name: events_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.events_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO event_counts AS c (event, station, reason, count) SELECT changed.event, changed.station, CASE WHEN changed.event = 'void' THEN SUBSTR(changed.detail, 1, 64) ELSE '' END, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (event, station, reason) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO event_hour_counts AS c (hour, station, event, count) SELECT SUBSTR(n.at, 1, 13), n.station, n.event, COUNT(*) FROM new_rows n GROUP BY 1, 2, 3 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, event) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO first_failure_counts AS c (hour, station, count) SELECT SUBSTR(n.at, 1, 13), n.station, COUNT(*) FROM new_rows n WHERE n.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND NOT EXISTS (SELECT 1 FROM events e WHERE e.extended_address = n.extended_address AND e.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND e.id < n.id) GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (hour, station) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO failure_runs AS c (station, count) SELECT DISTINCT n.station, 0 FROM new_rows n WHERE n.event IN ('programmed', 'labelled') ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = 0; INSERT INTO failure_runs AS c (station, count) SELECT n.station, COUNT(*) FROM new_rows n WHERE n.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND n.id > COALESCE((SELECT MAX(o.id) FROM new_rows o WHERE o.station = n.station AND o.event IN ('programmed', 'labelled')), -1) GROUP BY 1 ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: ranges_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.ranges_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO range_counts (range_id, devices, voided) SELECT R.id, (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key  AND d.address_key <= R.last_key), (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key  AND d.address_key <= R.last_key AND d.state = 'void') FROM new_rows AS R; INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(d.issued_at, 1, 13), R.id, COUNT(*) FROM new_rows AS R JOIN devices d ON d.address_key >= R.first_key AND d.address_key <= R.last_key GROUP BY 1, 2; RETURN NULL; END $$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: batch_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batch_counts (
    batch_id bigint NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: batches; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batches (
    id bigint NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    created_at text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: chain_head; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.chain_head (
    id bigint NOT NULL,
    chain_seq bigint NOT NULL,
    chain_value text NOT NULL,
    CONSTRAINT chain_head_one_row CHECK ((id = 1))
);


--
-- Name: counters; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.counters (
    name text NOT NULL,
    value bigint NOT NULL
);


--
-- Name: devices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.devices (
    id bigint NOT NULL,
    extended_address text NOT NULL,
    address_key bigint NOT NULL,
    installcode text NOT NULL,
    installcode_crc text NOT NULL,
    block_checksum text NOT NULL,
    device_type text NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    batch_id bigint,
    issued_at text NOT NULL,
    state text NOT NULL,
    void_reason text,
    template_block_sha256 text,
    readback_sha256 text,
    outside_ranges bigint DEFAULT 0 NOT NULL,
    voided_at text,
    void_operator text,
    CONSTRAINT devices_state_check CHECK ((state = ANY (ARRAY['issued'::text, 'programmed'::text, 'labelled'::text, 'shipped'::text, 'void'::text])))
);


--
-- Name: event_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.event_counts (
    event text NOT NULL,
    station text NOT NULL,
    reason text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: event_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.event_hour_counts (
    hour text NOT NULL,
    station text NOT NULL,
    event text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: events; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.events (
    id bigint NOT NULL,
    at text NOT NULL,
    extended_address text NOT NULL,
    event text NOT NULL,
    station text NOT NULL,
    operator_name text NOT NULL,
    detail text NOT NULL,
    evidence_sha256 text,
    synthesised bigint NOT NULL,
    record_sha256 text,
    chain_seq bigint,
    chain_value text
);


--
-- Name: failure_runs; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.failure_runs (
    station text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: first_failure_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.first_failure_counts (
    hour text NOT NULL,
    station text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.hour_counts (
    hour text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: range_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.range_counts (
    range_id bigint NOT NULL,
    devices bigint NOT NULL,
    voided bigint NOT NULL
);


--
-- Name: range_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.range_hour_counts (
    hour text NOT NULL,
    range_id bigint NOT NULL,
    count bigint NOT NULL
);


--
-- Name: ranges; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.ranges (
    id bigint NOT NULL,
    name text NOT NULL,
    first_address text NOT NULL,
    last_address text NOT NULL,
    first_key bigint NOT NULL,
    last_key bigint NOT NULL,
    next_address text
);


--
-- Name: registry_meta; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.registry_meta (
    name text NOT NULL,
    value text NOT NULL
);


--
-- Name: state_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.state_counts (
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: station_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.station_counts (
    station text NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: station_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.station_hour_counts (
    hour text NOT NULL,
    station text NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Data for Name: batch_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batch_counts VALUES (1, 'void', 1);
INSERT INTO public.batch_counts VALUES (0, 'issued', 2);
INSERT INTO public.batch_counts VALUES (1, 'issued', 2);


--
-- Data for Name: batches; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batches VALUES (1, 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', '2026-12-31T15:27:10Z', 3);


--
-- Data for Name: chain_head; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.chain_head VALUES (1, 6, '28941e5917399047eafb546b890cf692ab2c0f7da4ae62d3eb8ac3a99b88c039');


--
-- Data for Name: counters; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.counters VALUES ('ranges', 1);
INSERT INTO public.counters VALUES ('batches', 1);
INSERT INTO public.counters VALUES ('devices', 5);
INSERT INTO public.counters VALUES ('events', 6);


--
-- Data for Name: devices; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.devices VALUES (1, '00124B0001000000', -9218223023885123584, '0D7B6768E80898947736B32F54DD8F7C', 'D88F', '991AD6C8', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', NULL, '2026-12-31T15:27:10Z', 'issued', NULL, NULL, NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (2, '00124B0001000050', -9218223023885123504, '53B02672399BB9E5F87E1B5940855178', '2074', 'D2B04FF1', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-2', NULL, '2026-12-31T15:27:10Z', 'issued', NULL, NULL, NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (4, '00124B0001000002', -9218223023885123582, 'BFF76A8F139612A1F9B1161BCD39BC00', 'A5FF', 'EE2BA430', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'issued', NULL, NULL, NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (5, '00124B0001000003', -9218223023885123581, '47816C942D359941255D2C7C4C8DE271', '4A4A', 'EE0FD6FF', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'issued', NULL, NULL, NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (3, '00124B0001000001', -9218223023885123583, 'C08CAF907F5F710BA84345CDF5C1249C', 'EEDD', 'ED4D1401', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2026-12-31T15:27:10Z', 'void', 'flash failed, board scrapped', NULL, NULL, 0, NULL, NULL);


--
-- Data for Name: event_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.event_counts VALUES ('issued', 'station-2', '', 1);
INSERT INTO public.event_counts VALUES ('issued', 'station-1', '', 4);
INSERT INTO public.event_counts VALUES ('void', 'station-1', 'flash failed, board scrapped (voided before version 2: time not ', 1);


--
-- Data for Name: event_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.event_hour_counts VALUES ('2026-12-31T15', 'station-2', 'issued', 1);
INSERT INTO public.event_hour_counts VALUES ('2026-12-31T15', 'station-1', 'issued', 4);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-1', 'void', 1);


--
-- Data for Name: events; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.events VALUES (1, '2026-12-31T15:27:10Z', '00124B0001000000', 'issued', 'station-1', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 1, '8b4f5eb7fd216888987cbb607509445f18d7915735b7eb04aa3ccf875c74d3de', 1, '8c71554cc29c8efb5a72776c10495f2985cabb13c218bf342a00ca868590f217');
INSERT INTO public.events VALUES (2, '2026-12-31T15:27:10Z', '00124B0001000050', 'issued', 'station-2', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 1, 'd9807e554b62130a75c1b0e26f3e305702ab9a064cf5eff9aa6258538384cc72', 2, 'b57f8c3eba5854e97676bbc36c37bab24a1df246339c2cc0cbbebdf0afe814d9');
INSERT INTO public.events VALUES (3, '2026-12-31T15:27:10Z', '00124B0001000001', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 1, '82e1c4bf9612fa5d408f6e3b1213a0d0e9d7197b5400feaaab2aeddac250be36', 3, 'c7341add966f22c1dfee07e4a47faddda4a45651d410c975439bf550aa14cedc');
INSERT INTO public.events VALUES (4, '2026-12-31T15:27:10Z', '00124B0001000002', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 1, '14947d37f2e15f0e7c958af00d71ea58bce72284bcb82e88a47c9f740046b9a2', 4, 'abf169913419fd84b4ee479e5467e798eec36cb8546bae035d0ebd4f118b37e6');
INSERT INTO public.events VALUES (5, '2026-12-31T15:27:10Z', '00124B0001000003', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 1, '6fdc883b340e9157a8e7bb8943322460926b8992272035325f22ba53398cee5d', 5, '7db97cb7c84406d692f88d22b46d23187b6f756bb08a42aa4ccc695ba10b4acc');
INSERT INTO public.events VALUES (6, '2027-01-04T23:22:32Z', '00124B0001000001', 'void', 'station-1', '', 'flash failed, board scrapped (voided before version 2: time not recorded)', NULL, 1, NULL, 6, '28941e5917399047eafb546b890cf692ab2c0f7da4ae62d3eb8ac3a99b88c039');


--
-- Data for Name: failure_runs; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: first_failure_counts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.hour_counts VALUES ('2026-12-31T15', 5);


--
-- Data for Name: range_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.range_counts VALUES (1, 5, 1);


--
-- Data for Name: range_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.range_hour_counts VALUES ('2026-12-31T15', 1, 5);


--
-- Data for Name: ranges; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.ranges VALUES (1, 'line-a', '00124B0001000000', '00124B0001000063', -9218223023885123584, -9218223023885123485, '00124B0001000004');


--
-- Data for Name: registry_meta; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.registry_meta VALUES ('events_guards', '2');
INSERT INTO public.registry_meta VALUES ('schema_version', '3');
INSERT INTO public.registry_meta VALUES ('counters', '2');


--
-- Data for Name: state_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.state_counts VALUES ('void', 1);
INSERT INTO public.state_counts VALUES ('issued', 4);


--
-- Data for Name: station_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.station_counts VALUES ('station-1', 'issued', 3);
INSERT INTO public.station_counts VALUES ('station-2', 'issued', 1);
INSERT INTO public.station_counts VALUES ('station-1', 'void', 1);


--
-- Data for Name: station_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.station_hour_counts VALUES ('2026-12-31T15', 'station-2', 'issued', 1);
INSERT INTO public.station_hour_counts VALUES ('2026-12-31T15', 'station-1', 'issued', 3);
INSERT INTO public.station_hour_counts VALUES ('2026-12-31T15', 'station-1', 'void', 1);


--
-- Name: batch_counts batch_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batch_counts
    ADD CONSTRAINT batch_counts_pkey PRIMARY KEY (batch_id, state);


--
-- Name: batches batches_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batches
    ADD CONSTRAINT batches_pkey PRIMARY KEY (id);


--
-- Name: chain_head chain_head_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.chain_head
    ADD CONSTRAINT chain_head_pkey PRIMARY KEY (id);


--
-- Name: counters counters_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.counters
    ADD CONSTRAINT counters_pkey PRIMARY KEY (name);


--
-- Name: devices devices_extended_address_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_extended_address_key UNIQUE (extended_address);


--
-- Name: devices devices_installcode_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_installcode_key UNIQUE (installcode);


--
-- Name: devices devices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_pkey PRIMARY KEY (id);


--
-- Name: event_counts event_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.event_counts
    ADD CONSTRAINT event_counts_pkey PRIMARY KEY (event, station, reason);


--
-- Name: event_hour_counts event_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.event_hour_counts
    ADD CONSTRAINT event_hour_counts_pkey PRIMARY KEY (hour, station, event);


--
-- Name: events events_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.events
    ADD CONSTRAINT events_pkey PRIMARY KEY (id);


--
-- Name: failure_runs failure_runs_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.failure_runs
    ADD CONSTRAINT failure_runs_pkey PRIMARY KEY (station);


--
-- Name: first_failure_counts first_failure_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.first_failure_counts
    ADD CONSTRAINT first_failure_counts_pkey PRIMARY KEY (hour, station);


--
-- Name: hour_counts hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.hour_counts
    ADD CONSTRAINT hour_counts_pkey PRIMARY KEY (hour);


--
-- Name: range_counts range_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.range_counts
    ADD CONSTRAINT range_counts_pkey PRIMARY KEY (range_id);


--
-- Name: range_hour_counts range_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.range_hour_counts
    ADD CONSTRAINT range_hour_counts_pkey PRIMARY KEY (hour, range_id);


--
-- Name: ranges ranges_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_name_key UNIQUE (name);


--
-- Name: ranges ranges_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_pkey PRIMARY KEY (id);


--
-- Name: registry_meta registry_meta_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.registry_meta
    ADD CONSTRAINT registry_meta_pkey PRIMARY KEY (name);


--
-- Name: state_counts state_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.state_counts
    ADD CONSTRAINT state_counts_pkey PRIMARY KEY (state);


--
-- Name: station_counts station_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.station_counts
    ADD CONSTRAINT station_counts_pkey PRIMARY KEY (station, state);


--
-- Name: station_hour_counts station_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.station_hour_counts
    ADD CONSTRAINT station_hour_counts_pkey PRIMARY KEY (hour, station, state);


--
-- Name: devices_address_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_address_key_index ON public.devices USING btree (address_key);


--
-- Name: devices_batch_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_index ON public.devices USING btree (batch_id);


--
-- Name: devices_batch_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_state_index ON public.devices USING btree (batch_id, state);


--
-- Name: devices_stale_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_stale_index ON public.devices USING btree (state, issued_at COLLATE "C");


--
-- Name: devices_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_state_index ON public.devices USING btree (state);


--
-- Name: devices_station_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_station_state_index ON public.devices USING btree (station, state);


--
-- Name: events_address_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX events_address_index ON public.events USING btree (extended_address);


--
-- Name: events_chain_index; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX events_chain_index ON public.events USING btree (chain_seq);


--
-- Name: ranges_first_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX ranges_first_key_index ON public.ranges USING btree (first_key);


--
-- Name: devices devices_counted_delete; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_delete AFTER DELETE ON public.devices REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_delete();


--
-- Name: devices devices_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_insert AFTER INSERT ON public.devices REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_insert();


--
-- Name: devices devices_counted_update; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_update AFTER UPDATE ON public.devices REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_update();


--
-- Name: events events_append_only; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_append_only BEFORE DELETE OR UPDATE ON public.events FOR EACH ROW EXECUTE FUNCTION public.events_append_only();


--
-- Name: events events_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_counted_insert AFTER INSERT ON public.events REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.events_counted_insert();


--
-- Name: events events_no_truncate; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_no_truncate BEFORE TRUNCATE ON public.events FOR EACH STATEMENT EXECUTE FUNCTION public.events_append_only();


--
-- Name: ranges ranges_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER ranges_counted_insert AFTER INSERT ON public.ranges REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.ranges_counted_insert();


--
-- Name: devices devices_batch_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_batch_id_fkey FOREIGN KEY (batch_id) REFERENCES public.batches(id);


--
-- PostgreSQL database dump complete
--

\unrestrict 5PWlo1qjDvuWqxKOx8yesIHmpBVMpqQbRDpQAUXTEOzgGrJpaBDLhZU2pkfGSNj

